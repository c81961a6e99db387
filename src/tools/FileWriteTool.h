#pragma once

#include "tools/BuiltinTool.h"

namespace kestrune {

// file_write: replaces a file's whole content atomically, creating missing folders. An
// existing file is first copied to a backup whose path the result names; when no backup can
// be made the call fails and the file is left as it was. Only regular files (or links to one)
// are replaced: a FIFO, device or socket at the path is refused before it is opened. The
// result warns when the file changed after the agent last read it, and carries what undoing
// the write needs as data (FileWriteRecord). The file written is the one the kernel reaches by
// the name, and the record names it by the path the kernel gives for it. A cancelled call
// writes nothing; once the write has been handed to its thread it runs to its end.
class FileWriteTool : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    bool completesOnceStarted() const override { return true; }

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;
    QCoro::Task<ToolOutput> run(QJsonObject input, CancellationToken cancel) override;

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;
};

} // namespace kestrune
