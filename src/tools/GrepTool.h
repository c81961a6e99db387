#pragma once

#include "tools/BuiltinTool.h"

#include <optional>

namespace kestrune {

// grep: lines matching a regular expression, found with /usr/bin/grep -rn under a start path,
// skipping generated folders; at most 200 lines are listed, behind the untrusted marker.
class GrepTool : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    static constexpr qsizetype listedLines = 200;
    static constexpr std::chrono::seconds timeout {30};

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    static QStringList excludedDirectories();
    // grep's whole argument list. The pattern follows "-e" and the path follows "--", so
    // neither can ever be read as an option.
    static QStringList grepArguments(
        const QString &pattern, const QString &path, const std::optional<QString> &include);

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;
};

} // namespace kestrune
