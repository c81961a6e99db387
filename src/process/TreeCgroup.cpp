#include "process/TreeCgroup.h"

#include "core/DiagnosticLogger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrune {

namespace {

using namespace std::chrono_literals;

const QString holderName = QStringLiteral("kestrune-tree-cgroup");
const QRegularExpression instanceName(QStringLiteral("^kestrune-(\\d+)-(\\d+)$"));

struct State {
    std::mutex mutex;
    QString instance;
    QString unavailable = QStringLiteral("not set up");
    quint64 next = 0;
    std::set<TreeCgroup *> live;
    // Folders killed whose processes had not all ended yet: removed once they have.
    std::vector<QString> emptying;
};

State &state()
{
    static auto *value = new State; // never destroyed: trees may end during static destruction
    return *value;
}

std::atomic<bool> killFileUsed {true};

QByteArray readSmall(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && data.size() < (1 << 22))
        data.append(buffer, got);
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

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
QByteArray startTime(qint64 pid)
{
    const QByteArray line = readSmall(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return {};
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    return fields.value(19);
}

void killFolder(const QString &folder)
{
    if (killFileUsed && writeSmall(folder + QStringLiteral("/cgroup.kill"), "1"))
        return;
    // Frozen, no process forks between the list and the kill; a frozen process still dies of
    // SIGKILL.
    const bool frozen = writeSmall(folder + QStringLiteral("/cgroup.freeze"), "1");
    if (frozen) {
        QElapsedTimer waited;
        waited.start();
        while (!readSmall(folder + QStringLiteral("/cgroup.events")).contains("frozen 1") && waited.elapsed() < 200)
            std::this_thread::sleep_for(1ms);
    }
    for (int round = 0; round < 3; ++round) {
        const QList<QByteArray> pids = readSmall(folder + QStringLiteral("/cgroup.procs")).split('\n');
        bool any = false;
        for (const QByteArray &pid : pids) {
            if (pid.trimmed().isEmpty())
                continue;
            any = true;
            ::kill(pid_t(pid.trimmed().toInt()), SIGKILL);
        }
        if (!any || frozen)
            break;
    }
    if (frozen)
        writeSmall(folder + QStringLiteral("/cgroup.freeze"), "0");
}

bool removeFolder(const QString &folder)
{
    return ::rmdir(QFile::encodeName(folder).constData()) == 0 || errno == ENOENT;
}

// Kills and removes a whole folder of trees (an instance's), waiting `bound` at most for its
// trees to empty. False when something could not be removed.
bool endInstanceFolder(const QString &folder, std::chrono::milliseconds bound)
{
    const QStringList trees = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tree : trees)
        killFolder(folder + QLatin1Char('/') + tree);
    QElapsedTimer waited;
    waited.start();
    bool removed = true;
    for (const QString &tree : trees) {
        const QString path = folder + QLatin1Char('/') + tree;
        while (populated(path) && waited.elapsed() < bound.count())
            std::this_thread::sleep_for(2ms);
        removed = removeFolder(path) && removed;
    }
    return removeFolder(folder) && removed;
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

void retryEmptying(State &s)
{
    std::erase_if(s.emptying, [](const QString &folder) { return !populated(folder) && removeFolder(folder); });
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
    // What a gone instance left beside this one.
    for (const QString &name : QDir(home).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = instanceName.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (startTime(pid) == match.captured(2).toLatin1())
            continue; // its owner runs
        const QString folder = home + QLatin1Char('/') + name;
        if (QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() > 0)
            DiagnosticLogger::warn(QStringLiteral("ProcessSupervisor"),
                QStringLiteral("Ended the processes an earlier Kestrune (%1) left running").arg(pid));
        endInstanceFolder(folder, finishBound);
    }
    const QString instance
        = home + QStringLiteral("/kestrune-%1-%2").arg(::getpid()).arg(QString::fromLatin1(startTime(::getpid())));
    if (::mkdir(QFile::encodeName(instance).constData(), 0755) != 0 && errno != EEXIST) {
        s.unavailable
            = QStringLiteral("cannot make %1: %2").arg(instance, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    s.instance = instance;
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
    std::shared_ptr<TreeCgroup> cgroup(new TreeCgroup(path));
    s.live.insert(cgroup.get());
    return cgroup;
}

TreeCgroup::TreeCgroup(QString path)
    : m_path(std::move(path))
{
}

TreeCgroup::~TreeCgroup()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.live.erase(this);
    if (populated(m_path))
        killFolder(m_path);
    if (!removeFolder(m_path))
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

void TreeCgroup::finishNow()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (s.instance.isEmpty())
        return;
    for (TreeCgroup *cgroup : s.live)
        killFolder(cgroup->m_path);
    for (const QString &folder : s.emptying)
        killFolder(folder);
    // The live ones' objects may outlive this (their QProcess is never deleted at exit): their
    // folders go with the instance folder now, and their destructors find them gone.
    if (endInstanceFolder(s.instance, finishBound)) {
        s.emptying.clear();
        s.instance.clear();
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
