#include "process/TreeCgroup.h"

#include "core/DiagnosticLogger.h"
#include "process/CgroupFolder.h"
#include "process/TreeRegistry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune {

namespace {

const QString holderName = QStringLiteral("kestrune-tree-cgroup");

struct State {
    std::mutex mutex;
    QString instance;
    // The instance folder as /proc/<pid>/cgroup names it.
    QString relative;
    QString unavailable = QStringLiteral("not set up");
    quint64 next = 0;
    // Folders killed whose processes had not all ended yet: removed once they have.
    std::vector<QString> emptying;
    TreeRegistry registry;
};

State &state()
{
    static auto *value = new State; // never destroyed: trees may end during static destruction
    return *value;
}

std::atomic<bool> killFileUsed {true};

// Kills everything in `folder` and below and removes the folders, waiting `bound` at most for
// them to empty. False when something could not be removed.
bool endFolder(const QString &folder, std::chrono::milliseconds bound)
{
    CgroupFolder::kill(folder, killFileUsed);
    CgroupFolder::waitEmptied({folder}, QDeadlineTimer(bound));
    return CgroupFolder::remove(folder);
}

// The cgroup v2 mount point, from this process's mount table.
QString hierarchyRoot()
{
    for (const QByteArray &line : CgroupFolder::read(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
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
    for (const QByteArray &line : CgroupFolder::read(QStringLiteral("/proc/%1/cgroup").arg(pid)).split('\n')) {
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
    std::erase_if(s.emptying,
        [](const QString &folder) { return !CgroupFolder::populated(folder) && CgroupFolder::remove(folder); });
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

// Makes the instance folder in `home`, recorded before it is made, so that no instance folder is
// ever without its record. The folder's name, or nothing.
QByteArray makeInstanceFolder(State &s, const QString &home)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray name = QStringLiteral("kestrune-%1.%2")
                                    .arg(::getpid())
                                    .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
                                    .toLatin1();
        const QString path = home + QLatin1Char('/') + QString::fromLatin1(name);
        if (s.registry.isOpen() && !s.registry.record(name, path))
            DiagnosticLogger::info(QStringLiteral("ProcessSupervisor"),
                QStringLiteral("What a killed Kestrune leaves in its cgroups is not ended at the next launch: "
                               "its record cannot be written"));
        if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0)
            return name;
        const int made = errno;
        s.registry.dropRecord();
        if (made != EEXIST) {
            s.unavailable = QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(made)));
            break;
        }
    }
    return {};
}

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
    for (const QByteArray &line : CgroupFolder::read(QStringLiteral("/proc/self/cgroup")).split('\n')) {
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
    if (!s.registry.open())
        DiagnosticLogger::info(QStringLiteral("ProcessSupervisor"),
            QStringLiteral("What a killed Kestrune leaves in its cgroups is not ended at the next launch: ")
                + s.registry.why());
    const QByteArray name = makeInstanceFolder(s, home);
    // Once this instance's own record is locked, so that the sweep passes it by; also where
    // this instance goes without cgroups.
    s.registry.startSweep({root, home, killFileUsed, finishBound});
    if (name.isEmpty())
        return false;
    s.instance = home + QLatin1Char('/') + QString::fromLatin1(name);
    s.relative = QDir::cleanPath(own + QLatin1Char('/') + QString::fromLatin1(name));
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
    if (CgroupFolder::populated(m_path))
        CgroupFolder::kill(m_path, killFileUsed);
    if (!CgroupFolder::remove(m_path))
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
    // A sweep of what gone instances left, still going, is bounded.
    s.registry.finishSweep();
    if (s.instance.isEmpty())
        return;
    // The whole instance folder: every tree, whatever a tree moved below its own folder or up
    // into this one. Tree objects that outlive this (their QProcess is never deleted at exit)
    // find their folders gone.
    if (endFolder(s.instance, finishBound)) {
        s.emptying.clear();
        s.instance.clear();
        s.relative.clear();
        s.registry.close();
    }
}

void TreeCgroup::setKillFileUsed(bool used)
{
    killFileUsed = used;
}

bool TreeCgroup::isPopulated() const
{
    return CgroupFolder::populated(m_path);
}

void TreeCgroup::kill()
{
    CgroupFolder::kill(m_path, killFileUsed);
}

bool TreeCgroup::contains(qint64 pid) const
{
    for (const QByteArray &line : CgroupFolder::read(m_path + QStringLiteral("/cgroup.procs")).split('\n')) {
        if (!line.isEmpty() && line.toLongLong() == pid)
            return true;
    }
    return false;
}

} // namespace kestrune
