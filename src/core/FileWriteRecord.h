#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace kestrune {

// Keeps what the next start needs to tell of a write (its journal entry) until the write's
// result, with its undo, is recorded: settle() then. Left unsettled while Kestrune quits, the
// entry stays, and the next start tells where the file's old content is.
class WriteHold {
public:
    virtual ~WriteHold() = default;
    virtual void settle() = 0;
};

// A write's hold, shared by every copy of its record. It is no part of what the write did: any
// two compare equal, so that a record's own == covers every other member by itself.
class SharedWriteHold {
public:
    SharedWriteHold() = default;
    SharedWriteHold(std::shared_ptr<WriteHold> hold) // NOLINT(google-explicit-constructor)
        : m_hold(std::move(hold))
    {
    }
    WriteHold *operator->() const { return m_hold.get(); }
    explicit operator bool() const { return bool(m_hold); }
    bool operator==(const SharedWriteHold &) const { return true; }

private:
    std::shared_ptr<WriteHold> m_hold;
};

// What undoing one file write needs, taken by the write tool while it writes and kept with the
// step as data. The result text that the model reads repeats the model's own path unescaped,
// so a revert never reads its target or its backup back from that text.
struct FileWriteRecord {
    QString writtenPath; // absolute: the file the tool replaced or created, as the kernel named it
    std::optional<QString> backupPath; // the copy of what was there; none when nothing was
    bool existed = false; // a file was at writtenPath before the write
    // SHA-256 of the bytes copied into the backup, hexadecimal: a revert puts back only those.
    std::optional<QString> backupDigest;
    // The file's mode before the write, set-ID bits included: what a revert gives it back. The
    // backup itself carries the permission bits only, and must still have them.
    std::optional<unsigned> backupMode;
    // SHA-256 of the bytes the write left in the file: a revert finds out by them, not by the
    // file's times, whether the file was changed since.
    std::optional<QString> writtenDigest;

    // None for a write that needs no way back.
    SharedWriteHold hold;

    bool operator==(const FileWriteRecord &) const = default;
};

} // namespace kestrune
