#include "process/TreeCgroup.h"

#include "core/DiagnosticLogger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrune {

namespace {

using namespace std::chrono_literals;

const QString holderName = QStringLiteral("kestrune-tree-cgroup");
// An instance folder and its record: the owner's pid (for the log) and a random part, so that
// two instances in different pid namespaces never meet in one folder.
const QRegularExpression instanceName(QStringLiteral("^kestrune-(\\d+)\\.[0-9a-f]{16}$"));
// A record being written: renamed into place once complete and locked.
const QString pendingSuffix = QStringLiteral(".new");

struct State {
    std::mutex mutex;
    QString instance;
    // The instance folder as /proc/<pid>/cgroup names it.
    QString relative;
    QString unavailable = QStringLiteral("not set up");
    quint64 next = 0;
    // Folders killed whose processes had not all ended yet: removed once they have.
    std::vector<QString> emptying;
    // The records' folder and this instance's record, held locked while the instance runs.
    int recordsFd = -1;
    QByteArray recordName;
    int recordFd = -1;
};

State &state()
{
    static auto *value = new State; // never destroyed: trees may end during static destruction
    return *value;
}

std::atomic<bool> killFileUsed {true};

QByteArray readFd(int fd)
{
    QByteArray data;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && data.size() < (1 << 22))
        data.append(buffer, got);
    return data;
}

QByteArray readSmall(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const QByteArray data = readFd(fd);
    ::close(fd);
    return data;
}

bool writeSmall(const QString &path, QByteArrayView text)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    return written;
}

bool populated(const QString &folder)
{
    const QByteArray events = readSmall(folder + QStringLiteral("/cgroup.events"));
    // An unreadable file (the folder gone) has nothing in it.
    return events.contains("populated 1");
}

// Every cgroup below `folder`, deepest last. A tree may make cgroups below its own and move
// processes there; cgroupfs has no links to follow.
QStringList foldersBelow(const QString &folder)
{
    QStringList found;
    for (qsizetype at = -1; at < found.size(); ++at) {
        const QString parent = at < 0 ? folder : found.at(at);
        for (const QString &name : QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            found.append(parent + QLatin1Char('/') + name);
    }
    return found;
}

// Every process in `folder` and below.
void killFolder(const QString &folder)
{
    // cgroup.kill ends the whole subtree.
    if (killFileUsed && writeSmall(folder + QStringLiteral("/cgroup.kill"), "1"))
        return;
    // Frozen (the cgroups below with it), no process forks between the lists and the kill; a
    // frozen process still dies of SIGKILL.
    const bool frozen = writeSmall(folder + QStringLiteral("/cgroup.freeze"), "1");
    if (frozen) {
        QElapsedTimer waited;
        waited.start();
        while (!readSmall(folder + QStringLiteral("/cgroup.events")).contains("frozen 1") && waited.elapsed() < 200)
            std::this_thread::sleep_for(1ms);
    }
    for (int round = 0; round < 3; ++round) {
        bool any = false;
        for (const QString &each : QStringList {folder} + foldersBelow(folder)) {
            for (const QByteArray &pid : readSmall(each + QStringLiteral("/cgroup.procs")).split('\n')) {
                if (pid.trimmed().isEmpty())
                    continue;
                any = true;
                ::kill(pid_t(pid.trimmed().toInt()), SIGKILL);
            }
        }
        if (!any || frozen)
            break;
    }
    if (frozen)
        writeSmall(folder + QStringLiteral("/cgroup.freeze"), "0");
}

// Removes `folder` and every cgroup below it, deepest first; true once `folder` is gone. A
// cgroup is removed only once nothing runs in it or below.
bool removeFolders(const QString &folder)
{
    const QStringList below = foldersBelow(folder);
    for (auto it = below.crbegin(); it != below.crend(); ++it)
        ::rmdir(QFile::encodeName(*it).constData());
    return ::rmdir(QFile::encodeName(folder).constData()) == 0 || errno == ENOENT;
}

// Kills everything in `folder` and below and removes the folders, waiting `bound` at most for
// them to empty. False when something could not be removed.
bool endFolder(const QString &folder, std::chrono::milliseconds bound)
{
    killFolder(folder);
    QElapsedTimer waited;
    waited.start();
    while (populated(folder) && waited.elapsed() < bound.count())
        std::this_thread::sleep_for(2ms);
    return removeFolders(folder);
}

// The cgroup v2 mount point, from this process's mount table.
QString hierarchyRoot()
{
    for (const QByteArray &line : readSmall(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const qsizetype separator = line.indexOf(" - ");
        if (separator < 0 || !line.mid(separator + 3).startsWith("cgroup2 "))
            continue;
        const QList<QByteArray> fields = line.left(separator).split(' ');
        if (fields.size() >= 5)
            return QString::fromLocal8Bit(fields.at(4));
    }
    return {};
}

// A process's cgroup v2 path, as /proc/<pid>/cgroup gives it; also a zombie's.
QString cgroupOf(const QString &pid)
{
    for (const QByteArray &line : readSmall(QStringLiteral("/proc/%1/cgroup").arg(pid)).split('\n')) {
        if (line.startsWith("0::")) {
            QString path = QString::fromLocal8Bit(line.mid(3));
            // A zombie's folder may be gone already.
            if (path.endsWith(QLatin1String(" (deleted)")))
                path.chop(10);
            return path;
        }
    }
    return {};
}

void retryEmptying(State &s)
{
    std::erase_if(s.emptying, [](const QString &folder) { return !populated(folder) && removeFolders(folder); });
}

// The folder of the records, private to the user: $XDG_RUNTIME_DIR/kestrune/trees. -1, and
// `why` set, when there is none.
int openRecords(QString &why)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        why = QStringLiteral("there is no runtime folder");
        return -1;
    }
    const QString folder = runtime + QStringLiteral("/kestrune/trees");
    ::mkdir(QFile::encodeName(runtime + QStringLiteral("/kestrune")).constData(), 0700);
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status { };
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        why = QStringLiteral("%1 is not a folder only this user can enter").arg(folder);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The instance folder a record names, when it is one: inside the hierarchy, named as an instance
// folder, a cgroup and no link. Empty otherwise.
QString recordedFolder(const QByteArray &text, const QString &root)
{
    const QString folder = QString::fromLocal8Bit(text.trimmed());
    if (folder.isEmpty() || QDir::cleanPath(folder) != folder || !folder.startsWith(root + QLatin1Char('/'))
        || !instanceName.match(folder.section(QLatin1Char('/'), -1)).hasMatch())
        return {};
    struct stat status { };
    struct statfs system { };
    const QByteArray path = QFile::encodeName(folder);
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || ::statfs(path.constData(), &system) != 0
        || system.f_type != CGROUP2_SUPER_MAGIC)
        return {};
    return folder;
}

// Ends what instances that no longer run left, wherever their cgroups were; a record's lock
// is free once its instance has ended, in whatever namespace it ran.
void endGoneInstances(int records, const QString &root)
{
    DIR *listing = ::fdopendir(::fcntl(records, F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return;
    ::rewinddir(listing);
    while (dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        const bool pending = name.startsWith('.') && name.endsWith(pendingSuffix.toLatin1());
        if (!pending && !instanceName.match(QString::fromLatin1(name)).hasMatch())
            continue;
        const int fd = ::openat(records, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status { };
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // its instance runs
            continue;
        }
        bool gone = true;
        if (!pending) {
            if (const QString folder = recordedFolder(readFd(fd), root); !folder.isEmpty()) {
                const bool left = populated(folder);
                gone = endFolder(folder, TreeCgroup::finishBound);
                if (left)
                    DiagnosticLogger::warn(QStringLiteral("ProcessSupervisor"),
                        QStringLiteral("Ended the processes an earlier Kestrune (%1) left running")
                            .arg(instanceName.match(QString::fromLatin1(name)).captured(1)));
            }
        }
        // A folder that could not be removed is tried again at the next launch.
        if (gone)
            ::unlinkat(records, name.constData(), 0);
        ::close(fd);
    }
    ::closedir(listing);
}

// Writes this instance's record, locked before anyone can see it: -1 when it cannot be.
int writeRecord(int records, const QByteArray &name, const QString &folder)
{
    const QByteArray pending = '.' + name + pendingSuffix.toLatin1();
    const QByteArray text = QFile::encodeName(folder) + '\n';
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::openat(records, pending.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        // A launch that took it for a stray one between the open and here lets go at once,
        // having removed it: the rename below then fails, and it is written again.
        if (::flock(fd, LOCK_EX) == 0 && ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size())
            && ::renameat(records, pending.constData(), records, name.constData()) == 0)
            return fd;
        const int failed = errno;
        ::close(fd);
        if (failed != ENOENT) {
            ::unlinkat(records, pending.constData(), 0);
            return -1;
        }
    }
    return -1;
}

void dropRecord(State &s)
{
    if (s.recordFd >= 0) {
        ::unlinkat(s.recordsFd, s.recordName.constData(), 0);
        ::close(s.recordFd);
    }
    if (s.recordsFd >= 0)
        ::close(s.recordsFd);
    s.recordFd = s.recordsFd = -1;
    s.recordName.clear();
}

class Holder : public QObject {
public:
    Holder(QProcess &process, std::shared_ptr<TreeCgroup> cgroup)
        : QObject(&process)
        , m_cgroup(std::move(cgroup))
    {
        setObjectName(holderName);
    }
    std::shared_ptr<TreeCgroup> m_cgroup;
};

} // namespace

bool TreeCgroup::setUp()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.instance.isEmpty())
        return true;
    const QString root = hierarchyRoot();
    if (root.isEmpty()) {
        s.unavailable = QStringLiteral("no cgroup v2 hierarchy is mounted");
        return false;
    }
    QString own;
    for (const QByteArray &line : readSmall(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        if (line.startsWith("0::"))
            own = QString::fromLocal8Bit(line.mid(3));
    }
    if (own.isEmpty() || own.endsWith(QLatin1String(" (deleted)"))) {
        s.unavailable = QStringLiteral("this process has no place in the cgroup v2 hierarchy");
        return false;
    }
    const QString home = QDir::cleanPath(root + QLatin1Char('/') + own);
    if (::access(QFile::encodeName(home).constData(), W_OK) != 0) {
        s.unavailable = QStringLiteral("%1 is not writable").arg(home);
        return false;
    }
    QString unrecorded;
    int records = openRecords(unrecorded);
    if (records >= 0)
        endGoneInstances(records, root);
    else
        DiagnosticLogger::info(QStringLiteral("ProcessSupervisor"),
            QStringLiteral("What a killed Kestrune leaves in its cgroups is not ended at the next launch: ")
                + unrecorded);

    // Recorded before it is made, so that no instance folder is ever without its record.
    QString instance;
    QByteArray name;
    int record = -1;
    for (int attempt = 0; attempt < 8 && instance.isEmpty(); ++attempt) {
        name = QStringLiteral("kestrune-%1.%2")
                   .arg(::getpid())
                   .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
                   .toLatin1();
        const QString path = home + QLatin1Char('/') + QString::fromLatin1(name);
        if (records >= 0 && (record = writeRecord(records, name, path)) < 0) {
            DiagnosticLogger::info(QStringLiteral("ProcessSupervisor"),
                QStringLiteral("What a killed Kestrune leaves in its cgroups is not ended at the next launch: "
                               "its record cannot be written"));
            ::close(records);
            records = -1;
        }
        if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0) {
            instance = path;
            break;
        }
        const int made = errno;
        if (record >= 0) {
            ::unlinkat(records, name.constData(), 0);
            ::close(record);
            record = -1;
        }
        if (made != EEXIST) {
            s.unavailable = QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(made)));
            break;
        }
    }
    if (instance.isEmpty()) {
        if (records >= 0)
            ::close(records);
        return false;
    }
    s.instance = instance;
    s.relative = QDir::cleanPath(own + QLatin1Char('/') + QString::fromLatin1(name));
    s.recordsFd = records;
    s.recordFd = record;
    s.recordName = record >= 0 ? name : QByteArray();
    return true;
}

bool TreeCgroup::isSetUp()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return !s.instance.isEmpty();
}

QString TreeCgroup::instancePath()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.instance;
}

QString TreeCgroup::unavailableReason()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.unavailable;
}

std::shared_ptr<TreeCgroup> TreeCgroup::create()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (s.instance.isEmpty())
        return nullptr;
    retryEmptying(s);
    const QString path = s.instance + QStringLiteral("/tree-%1").arg(++s.next);
    if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0)
        return nullptr;
    return std::shared_ptr<TreeCgroup>(new TreeCgroup(path));
}

TreeCgroup::TreeCgroup(QString path)
    : m_path(std::move(path))
{
}

TreeCgroup::~TreeCgroup()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (populated(m_path))
        killFolder(m_path);
    if (!removeFolders(m_path))
        s.emptying.push_back(m_path);
}

void TreeCgroup::attach(QProcess &process, std::shared_ptr<TreeCgroup> cgroup)
{
    new Holder(process, std::move(cgroup));
}

std::shared_ptr<TreeCgroup> TreeCgroup::of(const QProcess *process)
{
    if (!process)
        return nullptr;
    auto *holder = process->findChild<QObject *>(holderName, Qt::FindDirectChildrenOnly);
    return holder ? static_cast<Holder *>(holder)->m_cgroup : nullptr;
}

bool TreeCgroup::holdsProcess(qint64 pid)
{
    State &s = state();
    QString instance;
    {
        std::lock_guard lock(s.mutex);
        instance = s.relative;
    }
    if (instance.isEmpty())
        return false;
    const QString cgroup = cgroupOf(QString::number(pid));
    return cgroup == instance || cgroup.startsWith(instance + QLatin1Char('/'));
}

void TreeCgroup::finishNow()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (s.instance.isEmpty())
        return;
    // The whole instance folder: every tree, whatever a tree moved below its own folder or up
    // into this one. Tree objects that outlive this (their QProcess is never deleted at exit)
    // find their folders gone.
    if (endFolder(s.instance, finishBound)) {
        s.emptying.clear();
        s.instance.clear();
        s.relative.clear();
        dropRecord(s);
    }
}

void TreeCgroup::setKillFileUsed(bool used)
{
    killFileUsed = used;
}

bool TreeCgroup::isPopulated() const
{
    return populated(m_path);
}

void TreeCgroup::kill()
{
    killFolder(m_path);
}

bool TreeCgroup::contains(qint64 pid) const
{
    for (const QByteArray &line : readSmall(m_path + QStringLiteral("/cgroup.procs")).split('\n')) {
        if (!line.isEmpty() && line.toLongLong() == pid)
            return true;
    }
    return false;
}

} // namespace kestrune
