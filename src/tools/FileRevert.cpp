#include "tools/FileRevert.h"

#include "core/AtomicReplaceFile.h"
#include "core/FileDescriptor.h"
#include "core/FileIdentity.h"
#include "core/ThreadPoolTask.h"
#include "persistence/FileBackups.h"
#include "tools/ToolConventions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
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

// The target's folder, opened from the root one component at a time without following a link:
// whatever is swapped on the path afterwards, the descriptor stays on the folder that was checked.
struct OpenedFolder {
    FileDescriptor fd;
    std::optional<Plan::FolderLink> link; // the first folder on the path that is a link
    QString error; // any other reason it could not be opened
};

void openFolder(const QString &folder, OpenedFolder &result)
{
    result.fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (result.fd.get() < 0) {
        result.error = errnoText(errno);
        return;
    }
    const QStringList parts = QDir::cleanPath(folder).split(u'/', Qt::SkipEmptyParts);
    QString walked;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        walked += u'/' + parts[i];
        // The last folder is written in, so it is opened for reading (and syncing); the ones
        // above only need to be passed through.
        const int flags = (i + 1 == parts.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int next = ::openat(result.fd.get(), name.constData(), flags);
        if (next < 0) {
            const int error = errno;
            struct stat st { };
            if (::fstatat(result.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                char destination[PATH_MAX];
                const ssize_t length = ::readlinkat(result.fd.get(), name.constData(), destination, sizeof destination);
                result.link = Plan::FolderLink {walked,
                    length > 0 ? QFile::decodeName(QByteArray(destination, length)) : QStringLiteral("another folder")};
            } else {
                result.error = QStringLiteral("%1: %2").arg(walked, errnoText(error));
            }
            result.fd.reset(-1);
            return;
        }
        result.fd.reset(next);
    }
}

QString refusedThroughLink(const Plan::FolderLink &link, const QString &backup)
{
    return QStringLiteral("Failed: the folder %1 is now a link to %2, so nothing was written. ")
               .arg(link.folder, link.destination)
        + backupAt(backup);
}

// Copies the backup to a new file beside the target and renames it over the target, which
// replaces a link there instead of writing where it points.
QString replaceTarget(int backup, const struct stat &backupStatus, const Plan &plan)
{
    OpenedFolder folder;
    const QFileInfo info(plan.targetPath);
    openFolder(info.absolutePath(), folder);
    if (folder.link)
        return refusedThroughLink(*folder.link, plan.backupPath);
    if (folder.fd.get() < 0)
        return QStringLiteral("Failed: ") + folder.error;
    const QByteArray name = QFile::encodeName(info.fileName());
    struct stat st { };
    const bool exists = ::fstatat(folder.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return QStringLiteral("Failed: %1 is a folder").arg(plan.targetPath);

    AtomicReplaceFile target(folder.fd.get(), info.fileName(), plan.targetPath);
    // The mode the file had before the edit, set-ID bits included when they were recorded.
    if (!target.openWithExactMode(plan.mode ? mode_t(*plan.mode) : backupStatus.st_mode & 0777))
        return QStringLiteral("Failed: ") + target.errorString();
    // The file there now is the one the step wrote, with the owner and attributes it kept:
    // the restored file keeps them too, where this process may give them.
    QStringList notKept;
    if (exists && S_ISREG(st.st_mode)) {
        FileDescriptor current(::openat(folder.fd.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (current.get() >= 0)
            notKept = FileIdentity::carryOver(current.get(), st, target.handle());
    }
    // The bytes put back are the bytes checked: hashed as they are copied, and placed only when
    // they are what the backup held when it was made.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t read = ::read(backup, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return QStringLiteral("Failed: ") + errnoText(errno);
        if (read == 0)
            break;
        hash.addData(QByteArrayView(buffer, read));
        if (!target.write(buffer, read))
            return QStringLiteral("Failed: ") + target.errorString();
    }
    if (plan.backupDigest && QString::fromLatin1(hash.result().toHex()) != plan.backupDigest->toLower()) {
        target.cancel();
        return kBackupChanged;
    }
    if (!target.commit())
        return QStringLiteral("Failed: ") + target.errorString();
    QString status = QStringLiteral("Reverted \u2713");
    if (!notKept.isEmpty())
        status += QStringLiteral(" \u26A0 Could not keep ") + notKept.join(QStringLiteral(", ")) + u'.';
    // Back in place already: a folder that cannot be synced now does not undo that.
    if (!target.syncWarning().isEmpty())
        status += QStringLiteral(" \u26A0 The file is back, but it could not be synced to disk (")
            + target.syncWarning() + QStringLiteral("), so it may not survive a crash.");
    return status;
}

// The SHA-256 of the regular file at `path` (a link is not followed), or nothing.
std::optional<QString> digestOf(const QString &path)
{
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st { };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t read = ::read(fd.get(), buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        hash.addData(QByteArrayView(buffer, read));
    }
    return QString::fromLatin1(hash.result().toHex());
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
    OpenedFolder folder;
    openFolder(QFileInfo(result.targetPath).absolutePath(), folder);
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
    return replaceTarget(backup.get(), st, plan); // a link to a folder at the target is replaced like any link
}

QCoro::Task<QString> restoreInBackground(Plan plan)
{
    auto work = [plan = std::move(plan)] { return restore(plan); }; // named: see the co_await pitfall
    QString status = co_await runOnThreadPool(std::move(work));
    co_return status;
}

} // namespace kestrune::FileRevert
