#pragma once

#include "tools/BuiltinTool.h"

namespace kestrune {

// file_write: replaces a file's whole content, creating missing folders. An existing file is
// first copied to a backup whose path the result names (the bytes it held when the copy began; a
// file another program keeps changing is refused); when no backup can be made the call fails and
// the file is left as it was. Only regular files (or links to one) of ordinary file systems are
// written: a FIFO, device or socket, or a file of /proc or /sys, is refused before it is opened
// or copied. The new content is written aside and moved into place, carrying over the file's
// owner, group and extended attributes (ACLs among them); where that cannot be done, or the file
// has other hard links, it is written in place after the backup, and where neither keeps
// everything the result says what was lost. Before the file is touched, what the next launch
// needs to put it right after a crash is stored beside the backup (WriteJournal), and removed
// once the result is given. Set-ID bits are cleared, as on any change. Once the new content has
// the name the file is written: a failed sync after that is a warning. The result warns when the
// file changed after the agent last read it, and when it was read-only, and carries what undoing
// the write needs as data (FileWriteRecord). A call cancelled before its work starts on its
// thread writes nothing; once started it runs to its end.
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
