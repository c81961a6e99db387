#pragma once

#include "tools/BuiltinTool.h"

#include <QDateTime>
#include <optional>

namespace kestrune {

// file_read: a window of a UTF-8 file's lines, behind the untrusted marker. Every successful
// read records its moment for the file's standardized path, so file_write can warn when the
// file changed after the agent last saw it.
class FileReadTool : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    static constexpr qint64 defaultOffset = 1;
    static constexpr qint64 defaultLimit = 2000;

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    // The process-wide last-read times, safe from any thread. Never pruned, not persisted.
    static void recordRead(const QString &standardizedPath, const QDateTime &time);
    static std::optional<QDateTime> lastReadTime(const QString &standardizedPath);

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;
};

} // namespace kestrune
