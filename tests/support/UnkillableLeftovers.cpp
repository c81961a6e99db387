/*
 * Makes processes that SIGKILL cannot end for the time being, by freezing `sleep` children in a
 * cgroup v1 freezer. The constructor finds or mounts the freezer, starts the processes one by one,
 * places each with its folder and record, and only then freezes them together and waits until the
 * kernel confirms it. The first failure puts its text in m_reason, which stops the steps after it
 * and is what available() and skipReason() answer from. The destructor thaws before it kills, and
 * removes what the members have recorded.
 */
#include "support/UnkillableLeftovers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::test {

namespace {

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened reads as empty, so callers find no match in it instead of
    // handling an error.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A mounted cgroup v1 hierarchy with the freezer, from this process's mount table.
QString mountedFreezer()
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        // The number of fields before " - " varies, so the line is cut there. In "33 24 0:29 /
        // /sys/fs/cgroup/freezer rw - cgroup cgroup rw,freezer" the type and options are fields 0
        // and 2 after the cut, and the mount point is field 4 before it.
        const qsizetype separator = line.indexOf(" - ");
        const QList<QByteArray> after = line.mid(separator + 3).split(' ');
        if (separator < 0 || after.value(0) != "cgroup" || !after.value(2).split(',').contains("freezer"))
            continue;
        return QString::fromLocal8Bit(line.left(separator).split(' ').value(4));
    }
    return {};
}

} // namespace

UnkillableLeftovers::UnkillableLeftovers(int count, const QString &parent, const QString &runtime)
{
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("freezing processes with the cgroup v1 freezer needs root");
        return;
    }
    if (!findFreezer())
        return;
    const QString registry = runtime + QStringLiteral("/kestrune/trees");
    QDir().mkpath(registry);
    // mkpath() leaves the mode to the umask, so both folders are narrowed to their owner
    // afterwards.
    for (const QString &folder : {runtime + QStringLiteral("/kestrune"), registry})
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    for (int each = 0; each < count && m_reason.isEmpty(); ++each)
        makeOne(parent, registry);
    if (m_reason.isEmpty() && !writeFile(m_freezer + QStringLiteral("/freezer.state"), "FROZEN"))
        m_reason = QStringLiteral("the v1 freezer does not freeze");
    // The kernel may still be at work freezing after the write, so the state is read back until it
    // says FROZEN, for about five seconds (500 looks, 10 ms apart).
    for (int waited = 0;
         m_reason.isEmpty() && !readFile(m_freezer + QStringLiteral("/freezer.state")).startsWith("FROZEN"); ++waited) {
        if (waited == 500)
            m_reason = QStringLiteral("the v1 freezer does not freeze");
        QThread::msleep(10);
    }
}

bool UnkillableLeftovers::findFreezer()
{
    QString hierarchy = mountedFreezer();
    if (hierarchy.isEmpty()) {
        const QString folder = QDir::tempPath() + QStringLiteral("/kestrune-freezer-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(folder);
        if (::mount("freezer", QFile::encodeName(folder).constData(), "cgroup", 0, "freezer") != 0) {
            // errno is read here, before rmdir() can change it.
            m_reason = QStringLiteral("no cgroup v1 freezer is mounted, nor can one be: ")
                + QString::fromLocal8Bit(std::strerror(errno));
            QDir().rmdir(folder);
            return false;
        }
        // Set only for a hierarchy mounted here: the destructor leaves one that was already
        // mounted in place.
        hierarchy = m_mounted = folder;
    }
    m_freezer = hierarchy + QStringLiteral("/kestrune-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkdir(m_freezer)) {
        m_reason = QStringLiteral("cannot make a cgroup in the v1 freezer hierarchy ") + hierarchy;
        // Left empty, so that neither thaw() nor the destructor acts on a cgroup that was not
        // made.
        m_freezer.clear();
        return false;
    }
    return true;
}

void UnkillableLeftovers::makeOne(const QString &parent, const QString &registry)
{
    // In a session of its own, as a killed Kestrune's processes are: a launch leaves alone
    // what is in its own process group.
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("setsid"), {QStringLiteral("sleep"), QStringLiteral("1000")});
    if (!process->waitForStarted()) {
        m_reason = QStringLiteral("cannot start sleep");
        return;
    }
    // The process has started before setsid has taken effect. Once it has, the process leads its
    // own group, so its group id equals its pid, and `sleep` then runs under that same pid.
    for (int waited = 0; ::getpgid(pid_t(process->processId())) != pid_t(process->processId()); ++waited) {
        if (waited == 500) {
            m_reason = QStringLiteral("setsid does not take a session of its own");
            return;
        }
        QThread::msleep(10);
    }
    const QByteArray pid = QByteArray::number(process->processId());
    // The random part is padded to 16 hexadecimal digits: process 4321 with the number 31 gives
    // "kestrune-4321.000000000000001f".
    const QString name = QStringLiteral("kestrune-%1.%2")
                             .arg(process->processId())
                             .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    const QString folder = parent + QLatin1Char('/') + name;
    // Handed over before it is placed, so that the destructor ends it even when a step below
    // fails.
    m_processes.push_back(std::move(process));
    if (!QDir().mkdir(folder) || !writeFile(folder + QStringLiteral("/cgroup.procs"), pid)
        || !writeFile(m_freezer + QStringLiteral("/cgroup.procs"), pid)) {
        m_reason = QStringLiteral("cannot place a process in %1 and the freezer").arg(folder);
        return;
    }
    m_folders.append(folder);
    const QString record = registry + QLatin1Char('/') + name;
    if (!writeFile(record, QFile::encodeName(folder) + '\n'))
        m_reason = QStringLiteral("cannot write the record ") + record;
    else
        m_records.append(record);
}

QList<qint64> UnkillableLeftovers::pids() const
{
    QList<qint64> pids;
    for (const auto &process : m_processes)
        pids.append(process->processId());
    return pids;
}

void UnkillableLeftovers::thaw()
{
    if (!m_freezer.isEmpty())
        writeFile(m_freezer + QStringLiteral("/freezer.state"), "THAWED");
}

UnkillableLeftovers::~UnkillableLeftovers()
{
    // A frozen process does not act on SIGKILL, so without this first the waits below would run to
    // their time-outs.
    thaw();
    for (const auto &process : m_processes) {
        process->kill();
        process->waitForFinished();
    }
    // The kernel removes a cgroup only when no process is left in it, which is why the processes
    // are ended before this.
    for (const QString &folder : m_folders)
        QDir().rmdir(folder);
    for (const QString &record : m_records)
        QFile::remove(record);
    if (!m_freezer.isEmpty())
        QDir().rmdir(m_freezer);
    // Detached rather than plainly unmounted, so that a hierarchy still in use leaves the folder
    // free to be removed.
    if (!m_mounted.isEmpty()) {
        ::umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
        QDir().rmdir(m_mounted);
    }
}

} // namespace kestrune::test
