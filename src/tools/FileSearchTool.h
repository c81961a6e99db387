#pragma once

#include "tools/BuiltinTool.h"

namespace kestrune {

// file_search: files and folders whose name matches a pattern, found with /usr/bin/find under
// a start folder, skipping hidden and generated folders; at most 100 paths are listed.
class FileSearchTool : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    static constexpr qint64 defaultMaxDepth = 5;
    static constexpr qsizetype listedPaths = 100;
    static constexpr std::chrono::seconds timeout {30};

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    // The folders whose contents are never listed, as find path tests relative to any folder.
    static QStringList findExclusions();
    // find's whole argument list. The exclusions are anchored below `folder`, so a start
    // folder that is itself hidden (~/.config) or generated is still searched.
    static QStringList findArguments(const QString &folder, qint64 maxDepth, const QString &pattern);

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;
};

} // namespace kestrune
