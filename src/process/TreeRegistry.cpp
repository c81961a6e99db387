#include "process/TreeRegistry.h"

#include "core/DiagnosticLogger.h"
#include "core/PrivateFolder.h"
#include "process/CgroupFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace kestrune {

namespace {

const QString category = QStringLiteral("ProcessSupervisor");
// A record's name, and its instance folder's: the owner's pid (for the log) and a random part,
// so that two instances in different pid namespaces never meet in one folder.
const QRegularExpression instanceName(QStringLiteral("^kestrune-(\\d+)\\.[0-9a-f]{16}$"));
// A record being written: renamed into place once complete and locked.
const QByteArray pendingSuffix = QByteArrayLiteral(".new");
// More than a record holds: a path and a namespace.
constexpr qsizetype recordLimit = 8192;

QByteArray mountNamespace()
{
    char link[128];
    const ssize_t size = ::readlink("/proc/self/ns/mnt", link, sizeof link);
    return size > 0 ? QByteArray(link, size) : QByteArray();
}

// Where a record's folder is, seen from this launch.
enum class Placement {
    Here, // a cgroup of this user's, to act on
    Elsewhere, // named in another mount namespace, where the path may lead to it: kept
    Gone, // named in this mount namespace and not here
    Foreign, // another user's folder, or not a record at all
};
struct Record {
    Placement placement = Placement::Foreign;
    QString folder;
};

Record readRecord(int fd, const TreeRegistry::Launch &launch)
{
    QByteArray text(recordLimit, Qt::Uninitialized);
    const ssize_t size = ::pread(fd, text.data(), size_t(text.size()), 0);
    text.truncate(qMax<ssize_t>(size, 0));
    const QList<QByteArray> lines = text.split('\n');
    const QString folder = QFile::decodeName(lines.first());
    if (!folder.startsWith(QLatin1Char('/')) || QDir::cleanPath(folder) != folder
        || !instanceName.match(folder.section(QLatin1Char('/'), -1)).hasMatch())
        return {};
    struct stat status { };
    struct statfs system { };
    const QByteArray path = QFile::encodeName(folder);
    if (folder.startsWith(launch.root + QLatin1Char('/')) && ::lstat(path.constData(), &status) == 0
        && S_ISDIR(status.st_mode) && ::statfs(path.constData(), &system) == 0 && system.f_type == CGROUP2_SUPER_MAGIC)
        return {status.st_uid == ::geteuid() ? Placement::Here : Placement::Foreign, folder};
    // A record of an earlier version names no namespace: it was named here.
    const QByteArray named = lines.value(1);
    return {named.isEmpty() || named == mountNamespace() ? Placement::Gone : Placement::Elsewhere, folder};
}

// Whether ending `folder` would end this process or a process of its group: a Kestrune started
// from a terminal that an earlier one started as a background job runs in that one's folder.
bool holdsThisLaunch(const QString &folder, const QString &ownFolder)
{
    if (ownFolder == folder || ownFolder.startsWith(folder + QLatin1Char('/')))
        return true;
    const pid_t group = ::getpgrp();
    for (pid_t pid : CgroupFolder::processes(folder).seen) {
        if (pid == ::getpid() || ::getpgid(pid) == group)
            return true;
    }
    return false;
}

// A gone instance's folder whose processes were sent their end.
struct Ending {
    QByteArray name;
    FileDescriptor lock;
    QString folder;
    QString pid;
    bool wasPopulated = false;
};

// The record `name`, locked for the sweep; none when it is not a record or its instance runs.
FileDescriptor lockRecord(int records, const QByteArray &name)
{
    FileDescriptor fd(::openat(records, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status { };
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return FileDescriptor();
    return fd;
}

// Sends the end to what the gone instance of the locked record `name` left, to be waited for in
// `ending`; or removes the record, or keeps it, as it deserves.
void startEnding(int records, const QByteArray &name, FileDescriptor &lock, const TreeRegistry::Launch &launch,
    std::vector<Ending> &ending)
{
    const QString pid = instanceName.match(QString::fromLatin1(name)).captured(1);
    const Record record = readRecord(lock.get(), launch);
    if (record.placement == Placement::Elsewhere)
        return;
    if (record.placement != Placement::Here) {
        ::unlinkat(records, name.constData(), 0);
        return;
    }
    if (holdsThisLaunch(record.folder, launch.ownFolder)) {
        DiagnosticLogger::warn(category,
            QStringLiteral("Left alone the processes an earlier Kestrune (%1) left running in %2: this launch runs "
                           "among them")
                .arg(pid, record.folder));
        return;
    }
    const bool wasPopulated = CgroupFolder::populated(record.folder);
    if (CgroupFolder::kill(record.folder, launch.killFile) == CgroupFolder::Kill::Unseen) {
        DiagnosticLogger::warn(category,
            QStringLiteral("Left alone the processes an earlier Kestrune (%1) left running in %2: this launch cannot "
                           "see them (another pid namespace)")
                .arg(pid, record.folder));
        return;
    }
    ending.push_back({name, std::move(lock), record.folder, pid, wasPopulated});
}

void sweep(FileDescriptor records, TreeRegistry::Launch launch)
{
    DIR *listing = ::fdopendir(::fcntl(records.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return;
    std::vector<Ending> ending;
    while (dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        const bool pending = name.startsWith('.') && name.endsWith(pendingSuffix);
        if (!pending && !instanceName.match(QString::fromLatin1(name)).hasMatch())
            continue;
        FileDescriptor lock = lockRecord(records.get(), name);
        if (lock.get() < 0)
            continue;
        if (pending)
            ::unlinkat(records.get(), name.constData(), 0);
        else
            startEnding(records.get(), name, lock, launch, ending);
    }
    ::closedir(listing);

    QStringList folders;
    for (const Ending &each : ending)
        folders.append(each.folder);
    CgroupFolder::waitEmptied(folders, QDeadlineTimer(launch.bound));
    QStringList stuck;
    for (const Ending &each : ending) {
        // A folder that could not be removed is tried again at the next launch.
        if (CgroupFolder::populated(each.folder) || !CgroupFolder::remove(each.folder)) {
            stuck.append(each.pid);
            continue;
        }
        ::unlinkat(records.get(), each.name.constData(), 0);
        if (each.wasPopulated)
            DiagnosticLogger::warn(
                category, QStringLiteral("Ended the processes an earlier Kestrune (%1) left running").arg(each.pid));
    }
    if (!stuck.isEmpty())
        DiagnosticLogger::warn(category,
            QStringLiteral(
                "Could not end the processes earlier Kestrunes (%1) left running: they are kept for the next "
                "launch")
                .arg(stuck.join(QStringLiteral(", "))));
}

} // namespace

bool TreeRegistry::open()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        m_why = QStringLiteral("there is no runtime folder");
        return false;
    }
    // The folder the single-instance lock is in, under the same rules.
    QString refused;
    if (const QString fault = PrivateFolder::fault(runtime + QStringLiteral("/kestrune"), &refused); !fault.isEmpty()) {
        m_why = QStringLiteral("%1 is not private (%2)").arg(refused, fault);
        return false;
    }
    const QString folder = runtime + QStringLiteral("/kestrune/trees");
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    FileDescriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status { };
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid()
        || (status.st_mode & 077) != 0) {
        m_why = QStringLiteral("%1 is not a folder only this user can enter").arg(folder);
        return false;
    }
    m_folder = std::move(fd);
    return true;
}

bool TreeRegistry::record(const QByteArray &name, const QString &folder)
{
    const QByteArray pending = '.' + name + pendingSuffix;
    const QByteArray text = QFile::encodeName(folder) + '\n' + mountNamespace() + '\n';
    const int records = m_folder.get();
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor fd(
            ::openat(records, pending.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            break;
        // A launch that took it for a stray one between the open and here lets go at once,
        // having removed it: the rename below then fails, and it is written again.
        if (::flock(fd.get(), LOCK_EX) == 0 && ::write(fd.get(), text.constData(), size_t(text.size())) == text.size()
            && ::renameat(records, pending.constData(), records, name.constData()) == 0) {
            m_record = std::move(fd);
            m_name = name;
            return true;
        }
        if (errno != ENOENT) {
            ::unlinkat(records, pending.constData(), 0);
            break;
        }
    }
    return false;
}

void TreeRegistry::dropRecord()
{
    if (m_record.get() >= 0)
        ::unlinkat(m_folder.get(), m_name.constData(), 0);
    m_record.reset(-1);
    m_name.clear();
}

void TreeRegistry::close()
{
    dropRecord();
    m_folder.reset(-1);
}

void TreeRegistry::startSweep(const Launch &launch)
{
    finishSweep();
    if (!isOpen())
        return;
    FileDescriptor records(::fcntl(m_folder.get(), F_DUPFD_CLOEXEC, 0));
    if (records.get() >= 0)
        m_sweep = std::thread(sweep, std::move(records), launch);
}

void TreeRegistry::finishSweep()
{
    if (m_sweep.joinable())
        m_sweep.join();
}

} // namespace kestrune
