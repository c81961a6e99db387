#pragma once

#include "core/FileDescriptor.h"
#include "core/FileWriteRecord.h"
#include "core/OwnedFolder.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace kestrune {

// What the next start needs of a write to a user's file that a crash could cut short: kept as a
// small file ("<UUID>.agentwrite") in the backups folder, synced with the folder before the first
// byte of the file is touched, and removed once the write has ended. A write under way holds a
// lock on its entry, so that only the entries of writes whose process ended are taken up.
struct WriteJournalEntry {
    enum class Kind {
        Write, // file_write: the backup holds what was there, the source what it writes
        Revert, // a revert: the backup holds what the agent left, the source what it puts back
    };
    Kind kind = Kind::Write;
    // The file itself is written, not replaced: a crash can leave it part old, part new.
    bool inPlace = false;
    QString target; // the file's real path
    quint64 device = 0; // the file written in place
    quint64 inode = 0;
    QString backup; // what the file held, and its SHA-256
    QString backupDigest;
    QString source; // in place: a file holding the bytes written
    QString writtenDigest; // SHA-256 of what the file is to hold
    QDateTime startedAt;

    QByteArray toJson() const;
    static std::optional<WriteJournalEntry> fromJson(const QByteArray &json);
};

// One entry while its write is under way; the entry goes with it unless kept. Move only.
class PendingWrite {
public:
    // Stores `entry`, locked, with the folder synced; given `content`, first a synced copy of it
    // in the folder, which becomes the entry's source. The reason when it cannot.
    static std::optional<PendingWrite> begin(WriteJournalEntry entry, const QByteArray *content, QString *errorText);

    PendingWrite(PendingWrite &&other) noexcept;
    PendingWrite &operator=(PendingWrite &&other) noexcept;
    ~PendingWrite();

    const WriteJournalEntry &entry() const { return m_entry; }
    // The write ended and the file is whole: the entry (and the copy of the content) go.
    void finish();
    // The write ended with the file in a state the next start must look at: the entry stays.
    void keep();

private:
    PendingWrite() = default;

    WriteJournalEntry m_entry;
    FileDescriptor m_folder;
    FileDescriptor m_lock;
    FileDescriptor m_contentLock;
    QByteArray m_name;
    QByteArray m_contentName; // the copy of the content this entry made, if any
    bool m_open = false;
};

namespace WriteJournal {

inline constexpr auto entrySuffix = ".agentwrite";
inline constexpr auto contentSuffix = ".agentnew";
// An entry while it is stored, before it takes its name.
inline constexpr auto partialSuffix = ".agentwrite-partial";

// Called once an entry's bytes are written and synced, before the write goes on (tests: what
// another start would find at that moment).
void setEntryWrittenHookForTesting(std::function<void()> hook);

// An entry of a write whose process ended, locked while it is held.
struct Orphan {
    QString name;
    WriteJournalEntry entry;
    FileDescriptor lock;
};

// The entries left by writes whose process ended, oldest first. Entries that cannot be read
// (cut short while they were stored, before their file was touched) and copies of content that
// no entry names are removed.
std::vector<Orphan> takeOrphans();
// Removes the entry, and the copy of content it made.
void remove(const Orphan &orphan);
// The names of the files of `folder` that entries still need.
QSet<QString> namesInUse(const OwnedFolder &folder);

// A write of this process under way: counted, for the quit to wait for, from before it begins
// until its result is recorded (see holdUntilRecorded).
class Underway {
public:
    Underway();
    ~Underway();
    Underway(const Underway &) = delete;
    Underway &operator=(const Underway &) = delete;
};
// Keeps `pending`'s entry, counted as under way, until the hold is settled (the result is
// recorded: the entry goes). Dropped unsettled, the entry goes too, unless Kestrune is quitting:
// then it stays, for the next start to tell.
std::shared_ptr<WriteHold> holdUntilRecorded(PendingWrite pending);
// The writes under way or whose results are not yet recorded.
int unsettled();
// Runs the event loop until no write is under way or unrecorded, told the moment the last one
// settles, or until `bound` has passed: whether none is left. Main thread.
bool waitUntilSettled(std::chrono::milliseconds bound);
// Kestrune quits and waits no more for results: a write not yet begun is not begun, and the
// entry of one whose result is not recorded stays.
void beginQuit();
bool quitting();
// Tests only: a process that quit and goes on.
void endQuitForTesting();

} // namespace WriteJournal

} // namespace kestrune
