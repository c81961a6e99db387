#pragma once

#include "tools/BuiltinTool.h"

namespace kestrune {

// file_write: replaces a file's whole content atomically, creating missing folders. An
// existing file is first copied to a backup whose path the result names (the undo token),
// and the result warns when the file changed after the agent last read it.
class FileWriteTool : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;
};

} // namespace kestrune
