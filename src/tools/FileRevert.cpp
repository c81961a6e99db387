#include "tools/FileRevert.h"

#include "core/AtomicReplaceFile.h"
#include "core/FileDescriptor.h"
#include "core/FileDigest.h"
#include "core/FileIdentity.h"
#include "core/FolderWalk.h"
#include "core/ThreadPoolTask.h"
#include "persistence/FileBackups.h"
#include "persistence/WriteJournal.h"
#include "tools/InPlaceWrite.h"
#include "tools/ToolConventions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::FileRevert {

namespace {

const QString kFileWrite = QStringLiteral("file_write");
const QString kNotInFolder = QStringLiteral("Failed: the backup is not in Kestrune's backup folder");
const QString kBackupChanged
    = QStringLiteral("Failed: the backup was changed after this edit, so the file was left as it is");
const QString kBackupModeChanged
    = QStringLiteral("Failed: the backup's permissions were changed after this edit, so the file was left as it is");

QString backupAt(const QString &backup)
{
    return QStringLiteral("Backup at: ") + backup;
}

const QString kMarker = QStringLiteral("[backup:");

std::optional<QString> absoluteTarget(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    return QDir::cleanPath(path);
}

// A step recorded before the write's target was kept: the written path as file_write reported
// it, between its own "lines) to " and the marker of this step's backup. That text repeats the
// model's path unescaped, so it is trusted only where it cannot mean two things: exactly one
// marker in the whole text, and a backup named, as the tool named every backup, after the
// file it copied.
std::optional<QString> legacyTarget(const std::optional<QString> &detail, const QString &token)
{
    if (!detail || detail->count(kMarker) != 1)
        return std::nullopt;
    static const QString lead = QStringLiteral("lines) to ");
    const qsizetype start = detail->indexOf(lead);
    if (start < 0)
        return std::nullopt;
    const qsizetype from = start + lead.size();
    const qsizetype end = detail->indexOf(u' ' + kMarker + token + u']', from);
    if (end <= from)
        return std::nullopt;
    const QString sent = detail->mid(from, end - from);
    // The tool resolved relative paths against its own working folder, which a later
    // process cannot know; only absolute and home-relative paths name the same file now.
    if (!sent.startsWith(u'/') && sent != QLatin1String("~") && !sent.startsWith(QLatin1String("~/")))
        return std::nullopt;
    const std::optional<QString> path = absoluteTarget(ToolConventions::standardizedPath(sent));
    if (!path)
        return std::nullopt;
    static const QRegularExpression backupName(
        QStringLiteral("^(.*)\\.[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.agentbak$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = backupName.match(QFileInfo(token).fileName());
    if (!match.hasMatch() || match.captured(1) != QFileInfo(*path).fileName())
        return std::nullopt;
    return path;
}

bool insideBackupFolder(const QString &backup)
{
    const QFileInfo info(backup);
    const QString canonical = info.canonicalFilePath(); // symlinks followed; empty when missing
    const QString folder = QFileInfo(FileBackups::directory()).canonicalFilePath();
    if (canonical.isEmpty() || folder.isEmpty() || !QFileInfo(canonical).isFile())
        return false;
    return canonical.startsWith(folder + u'/');
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString refusedThroughLink(const Plan::FolderLink &link, const QString &backup)
{
    return QStringLiteral("Failed: the folder %1 is now a link to %2, so nothing was written. ")
               .arg(link.folder, link.destination)
        + backupAt(backup);
}

QString failed(const QString &why)
{
    return QStringLiteral("Failed: ") + why;
}

QString revertedStatus(const QStringList &notKept, const QString &modeWarning, const QString &syncWarning)
{
    QString status = QStringLiteral("Reverted \u2713");
    if (!notKept.isEmpty())
        status += QStringLiteral(" \u26A0 Could not keep ") + notKept.join(QStringLiteral(", ")) + u'.';
    if (!modeWarning.isEmpty())
        status
            += QStringLiteral(" \u26A0 Its permissions could not be restored (") + modeWarning + QStringLiteral(").");
    // Back in place already: a folder that cannot be synced now does not undo that.
    if (!syncWarning.isEmpty())
        status += QStringLiteral(" \u26A0 The file is back, but it could not be synced to disk (") + syncWarning
            + QStringLiteral("), so it may not survive a crash.");
    return status;
}

mode_t restoredMode(const Plan &plan, const struct stat &backupStatus)
{
    // The mode the file had before the edit, set-ID bits included when they were recorded.
    return plan.mode ? mode_t(*plan.mode) : backupStatus.st_mode & 0777;
}

// Copies the backup to a new file beside the target and renames it over the target, which
// replaces a link there instead of writing where it points. The file there now is the one the
// step wrote, with the owner and attributes it kept: the restored file keeps them too, where this
// process may give them. `mustKeep`: nothing (and no status) rather than lose any of them.
std::optional<QString> replaceTarget(
    int folder, int backup, const struct stat &backupStatus, const Plan &plan, bool mustKeep)
{
    const QString name = QFileInfo(plan.targetPath).fileName();
    const QByteArray encoded = QFile::encodeName(name);
    struct stat st { };
    const bool exists = ::fstatat(folder, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    AtomicReplaceFile target(folder, name, plan.targetPath);
    if (!target.openWithExactMode(restoredMode(plan, backupStatus)))
        return failed(target.errorString());
    QStringList notKept;
    if (exists && S_ISREG(st.st_mode)) {
        FileDescriptor current(::openat(folder, encoded.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (current.get() >= 0)
            notKept = FileIdentity::carryOver(current.get(), st, target.handle());
        if (mustKeep && !notKept.isEmpty())
            return std::nullopt;
    }
    // The bytes put back are the bytes checked: hashed as they are copied, and placed only when
    // they are what the backup held when it was made.
    const FileDigest::Read read = FileDigest::read(
        backup, -1, [&target](const char *data, qsizetype size) { return target.write(data, size); });
    if (read.error)
        return failed(errnoText(read.error));
    if (read.stopped)
        return failed(target.errorString());
    if (plan.backupDigest && read.digest != plan.backupDigest->toLower()) {
        target.cancel();
        return kBackupChanged;
    }
    if (!target.commit())
        return failed(target.errorString());
    const nlink_t otherNames = exists && S_ISREG(st.st_mode) && st.st_nlink > 1 ? st.st_nlink - 1 : 0;
    if (otherNames == 0)
        return revertedStatus(notKept, QString(), target.syncWarning());
    // The file itself could not be written: its other names still hold the edit.
    QString status = QStringLiteral("Partly reverted \u26A0 %1 holds its content from before this edit again, but "
                                    "its %2 other hard link(s) still hold what the edit wrote.")
                         .arg(plan.targetPath)
                         .arg(otherNames);
    if (!notKept.isEmpty())
        status += QStringLiteral(" Could not keep ") + notKept.join(QStringLiteral(", ")) + u'.';
    return status;
}

// Writes the backup into the file itself, as the edit was written where a new file would lose
// its other names, owner or attributes. Nothing (and no status) when it cannot be opened for
// writing. Like the edit, it first copies what is there and stores what the next start needs to
// finish it should the process end midway.
std::optional<QString> restoreInPlace(int folder, int backup, const struct stat &backupStatus, const Plan &plan)
{
    const InPlaceWrite::Opened opened = InPlaceWrite::openExisting(folder, QFileInfo(plan.targetPath).fileName());
    if (opened.fd.get() < 0)
        return std::nullopt;
    // Checked before the file is touched: its bytes go in one after another.
    const FileDigest::Read checked = FileDigest::read(backup);
    if (!checked.ok())
        return failed(errnoText(checked.error));
    if (plan.backupDigest && checked.digest != plan.backupDigest->toLower())
        return kBackupChanged;
    const FileDescriptor present = FileDescriptor::reopen(opened.fd.get(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    QString why;
    QByteArray presentDigest;
    const std::optional<QString> presentCopy
        = FileBackups::copyOf(present.get(), plan.targetPath, &why, &presentDigest);
    if (!presentCopy)
        return failed(
            QStringLiteral("what the file holds now could not be copied first (%1), so it was left as it is").arg(why));
    WriteJournalEntry entry;
    entry.kind = WriteJournalEntry::Kind::Revert;
    entry.inPlace = true;
    entry.target = plan.targetPath;
    entry.device = opened.status.st_dev;
    entry.inode = opened.status.st_ino;
    entry.backup = *presentCopy;
    entry.backupDigest = QString::fromLatin1(presentDigest);
    entry.source = plan.backupPath;
    entry.writtenDigest = checked.digest;
    entry.startedAt = QDateTime::currentDateTimeUtc();
    std::optional<PendingWrite> pending = PendingWrite::begin(entry, nullptr, &why);
    if (!pending)
        return failed(QStringLiteral("what finishing it after a crash needs could not be stored (%1), so the file "
                                     "was left as it is")
                          .arg(why));
    const FileDescriptor presentBackup(
        ::open(QFile::encodeName(*presentCopy).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const InPlaceWrite::Outcome outcome = InPlaceWrite::copyOver(
        opened.fd.get(), backup, checked.size, restoredMode(plan, backupStatus), presentBackup.get());
    if (!outcome.error.isEmpty()) {
        if (outcome.putBack)
            return failed(outcome.error + QStringLiteral("; the file was left as it was"));
        pending->keep(); // the next start puts it right
        return failed(
            outcome.error + QStringLiteral("; it may be partly restored, and what it held is in ") + *presentCopy);
    }
    return revertedStatus({}, outcome.modeWarning, outcome.syncWarning);
}

// Puts the backup over the target as the edit wrote it: written aside and moved into place where
// that keeps everything the file is, otherwise into the file itself, and where neither can be,
// replaced all the same, saying what was not restored.
QString restoreTarget(int backup, const struct stat &backupStatus, const Plan &plan)
{
    const FolderWalk folder = FolderWalk::open(QFileInfo(plan.targetPath).absolutePath());
    if (folder.link)
        return refusedThroughLink(*folder.link, plan.backupPath);
    if (folder.fd.get() < 0)
        return failed(folder.error);
    struct stat st { };
    const QByteArray name = QFile::encodeName(QFileInfo(plan.targetPath).fileName());
    const bool exists = ::fstatat(folder.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return QStringLiteral("Failed: %1 is a folder").arg(plan.targetPath);
    if (!exists || !S_ISREG(st.st_mode)) // a link at the target is replaced like any link
        return *replaceTarget(folder.fd.get(), backup, backupStatus, plan, false);
    if (st.st_nlink <= 1) {
        if (std::optional<QString> status = replaceTarget(folder.fd.get(), backup, backupStatus, plan, true))
            return *status;
    }
    if (std::optional<QString> status = restoreInPlace(folder.fd.get(), backup, backupStatus, plan))
        return *status;
    return *replaceTarget(folder.fd.get(), backup, backupStatus, plan, false);
}

// The SHA-256 of the regular file at `path` (a link is not followed), or nothing.
std::optional<QString> digestOf(const QString &path)
{
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st { };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const FileDigest::Read read = FileDigest::read(fd.get());
    if (!read.ok())
        return std::nullopt;
    return read.digest;
}

} // namespace

QString Plan::confirmationTitle() const
{
    return QStringLiteral("Restore the file to its state before this edit?");
}

QString Plan::confirmationMessage() const
{
    if (folderLink) {
        return targetPath
            + QStringLiteral("\n\nThe folder %1 on this path is now a link to %2. Reverting would write wherever "
                             "that link leads, so the file is not restored. ")
                  .arg(folderLink->folder, folderLink->destination)
            + backupAt(backupPath);
    }
    if (kind != Kind::Restore)
        return backupPath.isEmpty() ? QString() : backupAt(backupPath);
    QString text = targetPath;
    if (targetChanged)
        text += QStringLiteral("\n\nThis file changed after this edit. Reverting discards those changes.");
    if (linkDestination) {
        text += QStringLiteral("\n\nIt is now a link to %1. Reverting replaces the link with the restored file "
                               "and leaves %1 as it is.")
                    .arg(*linkDestination);
    }
    return text;
}

QString Plan::confirmButton() const
{
    if (kind != Kind::Restore)
        return QStringLiteral("Show Backup");
    return targetChanged ? QStringLiteral("Revert Anyway") : QStringLiteral("Revert");
}

std::optional<QString> recordedTarget(const TaskStep &step)
{
    if (!step.undoToken || step.undoToken->isEmpty())
        return std::nullopt;
    if (step.undoTarget)
        return absoluteTarget(*step.undoTarget);
    return legacyTarget(step.detail, *step.undoToken);
}

Plan plan(const TaskStep &step)
{
    Plan result;
    if (!step.undoToken || step.undoToken->isEmpty())
        return result;
    result.toolName = step.toolName.value_or(QString());
    result.backupPath = *step.undoToken;
    result.backupDigest = step.undoDigest;
    if (step.undoMode)
        result.mode = unsigned(*step.undoMode);
    const std::optional<QString> target = recordedTarget(step);
    if (!target) {
        result.kind = Plan::Kind::BackupOnly;
        result.status = backupAt(result.backupPath);
        return result;
    }
    result.kind = Plan::Kind::Restore;
    result.targetPath = *target;
    const FolderWalk folder = FolderWalk::open(QFileInfo(result.targetPath).absolutePath());
    if (folder.link) {
        result.kind = Plan::Kind::BackupOnly;
        result.folderLink = folder.link;
        result.status = refusedThroughLink(*folder.link, result.backupPath);
        return result;
    }
    const QFileInfo info(result.targetPath);
    if (info.isSymLink()) {
        result.targetChanged = true;
        const QString destination = info.symLinkTarget();
        result.linkDestination = destination.isEmpty() ? QStringLiteral("another file") : destination;
    } else if (info.exists() && !info.isFile()) {
        result.targetChanged = true;
    } else if (info.exists() && step.undoWrittenDigest) {
        // What the step left there, by content: a file put back with an older time is no less
        // changed, and one merely touched is not.
        result.targetChanged = digestOf(result.targetPath) != step.undoWrittenDigest->toLower();
    } else if (info.exists()) {
        // An older step kept no content: written at or before its recorded time, anything
        // later is not ours.
        result.targetChanged = step.startedAt.isValid() && info.lastModified().toUTC() > step.startedAt.toUTC();
    }
    return result;
}

QString restore(const Plan &plan)
{
    if (plan.kind == Plan::Kind::Nothing)
        return QString();
    if (plan.toolName != kFileWrite)
        return kNotInFolder;
    if (!QFileInfo(plan.backupPath).exists() && !QFileInfo(plan.backupPath).isSymLink())
        return QStringLiteral("Failed: the backup %1 no longer exists").arg(plan.backupPath);
    if (!insideBackupFolder(plan.backupPath))
        return kNotInFolder;
    if (plan.kind == Plan::Kind::BackupOnly)
        return plan.status;
    // The backup itself, never a link put in its place, and with the permissions it was made with.
    FileDescriptor backup(
        ::open(QFile::encodeName(plan.backupPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st { };
    if (backup.get() < 0 && errno == ELOOP)
        return kBackupChanged;
    if (backup.get() < 0 || ::fstat(backup.get(), &st) != 0)
        return QStringLiteral("Failed: ") + errnoText(errno);
    if (!S_ISREG(st.st_mode))
        return kBackupChanged;
    if (plan.mode && (st.st_mode & 0777) != (*plan.mode & 0777))
        return kBackupModeChanged;
    return restoreTarget(backup.get(), st, plan);
}

QList<Plan> plans(const TaskStep &step)
{
    QList<Plan> result;
    if (step.undoToken && !step.undoToken->isEmpty())
        result.append(plan(step));
    QList<StepUndo> files;
    for (const StepUndo &undo : step.moreUndos) {
        const auto same = std::find_if(
            files.begin(), files.end(), [&undo](const StepUndo &kept) { return kept.target == undo.target; });
        if (same == files.end())
            files.append(undo);
        else
            same->writtenDigest = undo.writtenDigest;
    }
    for (const StepUndo &undo : std::as_const(files)) {
        TaskStep one = step;
        one.toolName = kFileWrite;
        one.undoToken = undo.backup;
        one.undoTarget = undo.target;
        one.undoExisted = true;
        one.undoDigest = undo.digest;
        one.undoMode = undo.mode;
        one.undoWrittenDigest = undo.writtenDigest;
        one.moreUndos.clear();
        result.append(plan(one));
    }
    return result;
}

QString confirmationMessage(const QList<Plan> &plans)
{
    if (plans.size() == 1)
        return plans.constFirst().confirmationMessage();
    QStringList parts {QStringLiteral("%1 files are put back as they were before this step:").arg(plans.size())};
    for (const Plan &one : plans) {
        QString text = one.confirmationMessage();
        if (text.isEmpty())
            text = one.backupPath;
        parts.append(QStringLiteral("\u2022 ") + text.replace(QStringLiteral("\n\n"), QStringLiteral(" ")));
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString confirmButton(const QList<Plan> &plans)
{
    if (plans.size() == 1)
        return plans.constFirst().confirmButton();
    bool restores = false;
    bool changed = false;
    for (const Plan &one : plans) {
        restores = restores || one.kind == Plan::Kind::Restore;
        changed = changed || (one.kind == Plan::Kind::Restore && one.targetChanged);
    }
    if (!restores)
        return QStringLiteral("Show Backup");
    return changed ? QStringLiteral("Revert Anyway") : QStringLiteral("Revert");
}

QString restoreAll(const QList<Plan> &plans)
{
    if (plans.size() == 1)
        return restore(plans.constFirst());
    static const QString done = QStringLiteral("Reverted \u2713");
    int reverted = 0;
    QStringList others;
    for (const Plan &one : plans) {
        const QString status = restore(one);
        if (status == done) {
            ++reverted;
            continue;
        }
        if (status.startsWith(done))
            ++reverted;
        const QString name = one.targetPath.isEmpty() ? one.backupPath : one.targetPath;
        others.append(name + QStringLiteral(": ") + status);
    }
    if (others.isEmpty())
        return done + QStringLiteral(" (%1 files)").arg(plans.size());
    return QStringLiteral("Reverted %1 of %2 files \u26A0\n").arg(reverted).arg(plans.size()) + others.join(u'\n');
}

QCoro::Task<QString> restoreAllInBackground(QList<Plan> plans)
{
    auto work = [plans = std::move(plans)] { return restoreAll(plans); }; // named: see the co_await pitfall
    QString status = co_await runOnThreadPool(std::move(work));
    co_return status;
}

QCoro::Task<QString> restoreInBackground(Plan plan)
{
    auto work = [plan = std::move(plan)] { return restore(plan); }; // named: see the co_await pitfall
    QString status = co_await runOnThreadPool(std::move(work));
    co_return status;
}

} // namespace kestrune::FileRevert
