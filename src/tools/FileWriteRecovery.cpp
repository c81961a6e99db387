/*
 * Decides, from the journal entries of writes that never got recorded, what became of each file,
 * and repairs those left part written. recover takes each entry through lookAtReplaced or
 * lookAtInPlace, which compare the file's digest with those stored in the entry. Only the in-place
 * path can write: it goes on to putBack once madeOfBoth has shown that the content is a mix of old
 * and new. The Outcome then yields one sentence, used both for the log and by notice.
 * startAtLaunch runs this off the calling thread and passes the notice on.
 */
#include "tools/FileWriteRecovery.h"

#include "core/DescriptorIo.h"
#include "core/DiagnosticLogger.h"
#include "core/FileDescriptor.h"
#include "core/FileDigest.h"
#include "core/FolderWalk.h"
#include "core/ThreadPoolTask.h"
#include "persistence/FileBackups.h"
#include "tools/InPlaceWrite.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::FileWriteRecovery {

namespace {

using Kind = Outcome::Kind;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// O_NOFOLLOW makes a link in the last place fail instead of leading elsewhere, and O_NONBLOCK
// keeps a FIFO found there from blocking the launch work until a writer comes. Callers must check
// for a negative descriptor.
FileDescriptor openReading(const QString &path)
{
    return FileDescriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Gives -1 when the size cannot be read, which madeOfBoth takes as a refusal.
qint64 sizeOf(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

// Every byte of `file` is, at its offset, what `backup` holds or what `source` holds, and its
// size is one a write from one to the other passes through: what a write of the bytes one after
// another, cut short, leaves. Any other content was made by something else.
bool madeOfBoth(int file, int backup, int source)
{
    const qint64 size = sizeOf(file);
    const qint64 old = sizeOf(backup);
    const qint64 fresh = sizeOf(source);
    // With an old size of 10 and a new one of 4, anything from 4 to 10 passes; a file of 3 or 11
    // bytes was made by something else.
    if (size < 0 || old < 0 || fresh < 0 || size < qMin(old, fresh) || size > qMax(old, fresh))
        return false;
    // Comparing in pieces keeps memory at three buffers of 64 KiB, however large the file is.
    constexpr qint64 chunk = 64 * 1024;
    QByteArray mine(chunk, Qt::Uninitialized);
    QByteArray before(chunk, Qt::Uninitialized);
    QByteArray after(chunk, Qt::Uninitialized);
    for (qint64 at = 0; at < size; at += chunk) {
        const qint64 length = qMin(chunk, size - at);
        // How much of this piece the backup reaches. With a backup of 100000 bytes and a file of
        // 150000, the pieces at 0, 65536 and 131072 get 65536, 34464 and 0: past its end the
        // backup vouches for no byte.
        const qint64 inBefore = qBound<qint64>(0, old - at, length);
        const qint64 inAfter = qBound<qint64>(0, fresh - at, length);
        if (!DescriptorIo::readAllAt(file, mine.data(), length, at)
            || !DescriptorIo::readAllAt(backup, before.data(), inBefore, at)
            || !DescriptorIo::readAllAt(source, after.data(), inAfter, at))
            return false;
        for (qint64 i = 0; i < length; ++i) {
            // With "aaaa" before and "bbbbbb" after, "bbaa" and "bbbbb" pass and "bbxa" does not.
            // Where old turns to new is not checked, so "abab" passes as well. The bounds come
            // first, so that the unread tail of a buffer is never compared.
            if (!((i < inBefore && mine[i] == before[i]) || (i < inAfter && mine[i] == after[i])))
                return false;
        }
    }
    return true;
}

// A write that replaces the file is whole either way: only what it holds is told.
Outcome lookAtReplaced(const WriteJournalEntry &entry)
{
    // ChangedSince stands unless a digest proves otherwise: a file that is gone, is no regular
    // file, cannot be read or matches neither digest keeps it. The inode is not compared, since a
    // replacing write gives the name a new one.
    Outcome outcome {Kind::ChangedSince, entry, {}};
    const FileDescriptor file = openReading(entry.target);
    struct stat st { };
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return outcome;
    const FileDigest::Read read = FileDigest::read(file.get());
    // The written digest is tried first, so a write of the same bytes the file already held counts
    // as Finished.
    if (read.ok() && read.digest == entry.writtenDigest)
        outcome.kind = Kind::Finished;
    else if (read.ok() && read.digest == entry.backupDigest)
        outcome.kind = Kind::NotStarted;
    return outcome;
}

// Writes the backup's bytes back into the file itself, the very file the write began on.
Outcome putBack(int folder, const WriteJournalEntry &entry, int backup)
{
    // Opened by name within the folder already held open, so a folder on the path swapped for a
    // link meanwhile cannot redirect the write.
    const InPlaceWrite::Opened opened = InPlaceWrite::openExisting(folder, QFileInfo(entry.target).fileName());
    if (opened.fd.get() < 0)
        return {Kind::Failed, entry, opened.error};
    // The file is opened a second time here, and another may have taken its name since
    // lookAtInPlace read it. Writing the backup over that one would destroy content that has
    // nothing to do with the entry.
    if (opened.status.st_dev != entry.device || opened.status.st_ino != entry.inode)
        return {Kind::ChangedSince, entry, {}};
    // The backup is both what is copied and the previous content handed over last, where
    // writeInPlace passes its own backup. The mode is the one the file has now.
    const InPlaceWrite::Outcome written
        = InPlaceWrite::copyOver(opened.fd.get(), backup, sizeOf(backup), opened.status.st_mode, backup);
    if (!written.error.isEmpty())
        return {Kind::Failed, entry, written.error};
    return {Kind::PutBack, entry, {}};
}

// Goes from the harmless answers to the one that writes: same file, then whole new or whole old
// content, then a proven mix, then an intact backup. Device and inode must match the entry because
// an in-place write keeps them, so a different inode means a different file, whatever it holds.
Outcome lookAtInPlace(const WriteJournalEntry &entry)
{
    const FolderWalk folder = FolderWalk::open(QFileInfo(entry.target).absolutePath());
    if (folder.fd.get() < 0)
        return {Kind::ChangedSince, entry, {}};
    const FileDescriptor file(
        ::openat(folder.fd.get(), QFile::encodeName(QFileInfo(entry.target).fileName()).constData(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st { };
    // ENOENT and ELOOP mean that the file is gone or is now a link, which the next test reports as
    // ChangedSince. Other errors, such as a denied permission, say nothing about its content and
    // count as Failed.
    if (file.get() < 0 && errno != ENOENT && errno != ELOOP)
        return {Kind::Failed, entry, errnoText(errno)};
    // Gone, a link now, or another file in its place.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != entry.device
        || st.st_ino != entry.inode)
        return {Kind::ChangedSince, entry, {}};
    const FileDigest::Read read = FileDigest::read(file.get());
    if (!read.ok())
        return {Kind::Failed, entry, errnoText(read.error)};
    if (read.digest == entry.writtenDigest)
        return {Kind::Finished, entry, {}};
    if (read.digest == entry.backupDigest)
        return {Kind::NotStarted, entry, {}};
    // Reached only when the content is neither wholly old nor wholly new, so both originals are
    // needed to tell a cut-short write from a later edit.
    const FileDescriptor backup = openReading(entry.backup);
    const FileDescriptor source = openReading(entry.source);
    if (backup.get() < 0)
        return {Kind::Failed, entry, QStringLiteral("its backup cannot be read: ") + errnoText(errno)};
    // Without what was being written no byte can be told for the write's: left as it is.
    if (source.get() < 0 || !madeOfBoth(file.get(), backup.get(), source.get()))
        return {Kind::ChangedSince, entry, {}};
    // madeOfBoth compares with whatever the backup holds now, so the digest must still show that
    // these are the bytes saved before the write. This has to come before putBack, which
    // overwrites the file.
    if (FileDigest::read(backup.get()).digest != entry.backupDigest)
        return {Kind::Failed, entry, QStringLiteral("its backup was changed since")};
    // Hands on the descriptor that was just hashed instead of opening the backup's path again,
    // where another file could be by then.
    return putBack(folder.fd.get(), entry, backup.get());
}

} // namespace

QString Outcome::sentence() const
{
    const QString target = entry.target;
    const bool revert = entry.kind == WriteJournalEntry::Kind::Revert;
    // For a revert the backup holds what the edit left, the source what was before the edit.
    const QString beforeEdit = revert ? entry.source : entry.backup;
    switch (kind) {
    case Kind::PutBack:
        return revert ? QStringLiteral("%1 was being reverted when Kestrune stopped, and was left part restored: it is "
                                       "back as the edit left it, and can be reverted again.")
                            .arg(target)
                      : QStringLiteral("%1 was being written when Kestrune stopped, and was left part old, part new: "
                                       "it is back as it was before the write.")
                            .arg(target);
    case Kind::Finished:
        return revert ? QStringLiteral("%1 was reverted just before Kestrune stopped.").arg(target)
                      : QStringLiteral("%1 was written just before Kestrune stopped, before its undo could be "
                                       "recorded; what it held before is in %2.")
                            .arg(target, beforeEdit);
    // The empty text is a signal: recover logs nothing for it and notice leaves it out.
    case Kind::NotStarted:
        return QString();
    case Kind::ChangedSince:
        // One arg call with several strings fills the places in a single pass. Chained calls would
        // also replace a "%2" that happens to be part of a file's path.
        return QStringLiteral("%1 was being %2 when Kestrune stopped and has changed since in another way, so it was "
                              "left as it is; what it held before the edit is in %3.")
            .arg(target, revert ? QStringLiteral("reverted") : QStringLiteral("written"), beforeEdit);
    case Kind::Failed:
        return QStringLiteral("%1 was being %2 when Kestrune stopped and could not be put right (%3); what it held "
                              "before the edit is in %4.")
            .arg(target, revert ? QStringLiteral("reverted") : QStringLiteral("written"), reason, beforeEdit);
    }
    return QString();
}

QList<Outcome> recover()
{
    // A backup copy cut short is no backup: nothing names it, and it would only fill the disk.
    FileBackups::removeLeftovers();
    QList<Outcome> outcomes;
    // A replaced file is whole, so it is only looked at; one written in place may be repaired
    // here.
    for (const WriteJournal::Orphan &orphan : WriteJournal::takeOrphans()) {
        Outcome outcome = orphan.entry.inPlace ? lookAtInPlace(orphan.entry) : lookAtReplaced(orphan.entry);
        const QString sentence = outcome.sentence();
        if (!sentence.isEmpty()) {
            // Warnings are for files that do not hold a known whole content; a finished or undone
            // write is only information.
            if (outcome.kind == Kind::Failed || outcome.kind == Kind::ChangedSince)
                DiagnosticLogger::warn(QStringLiteral("FileWriteTool"), sentence);
            else
                DiagnosticLogger::info(QStringLiteral("FileWriteTool"), sentence);
        }
        // Told once: the backup stays, and the user has its place.
        WriteJournal::remove(orphan);
        // Moved last, after the sentence and the kind have been used. NotStarted outcomes are in
        // the list too.
        outcomes.append(std::move(outcome));
    }
    return outcomes;
}

std::optional<Notice> notice(const QList<Outcome> &outcomes)
{
    QStringList sentences;
    for (const Outcome &outcome : outcomes) {
        const QString sentence = outcome.sentence();
        if (!sentence.isEmpty())
            sentences.append(sentence);
    }
    if (sentences.isEmpty())
        return std::nullopt;
    // Three outcomes of which one is NotStarted give "2 file writes were cut short" and a body of
    // two lines.
    return Notice {sentences.size() == 1 ? QStringLiteral("A file write was cut short")
                                         : QStringLiteral("%1 file writes were cut short").arg(sentences.size()),
        sentences.join(u'\n')};
}

void startAtLaunch(std::function<void(const QString &summary, const QString &body)> notify)
{
    // The callback is a parameter and not a capture: the closure is gone at the end of this
    // statement, while parameters live in the coroutine's own frame until it ends.
    [](std::function<void(const QString &, const QString &)> notify) -> QCoro::Task<void> {
        auto work = [] { return recover(); }; // named: see the co_await pitfall
        const QList<Outcome> outcomes = co_await runOnThreadPool(std::move(work));
        // An empty callback is allowed; calling one would throw.
        if (const std::optional<Notice> told = notice(outcomes); told && notify)
            notify(told->summary, told->body);
    }(std::move(notify));
}

} // namespace kestrune::FileWriteRecovery
