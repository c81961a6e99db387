/*
 * Answers questions about processes from their files under /proc, from the program and arguments
 * down to the parent, state and group. Whatever cannot be opened reads as empty, which the callers
 * take as gone or not matching. The waiting functions poll these reads until the answer appears or
 * time runs out. The file also builds the command for a daemon that outlives its group, finds such
 * daemons by a marker in their environment, and picks a free loopback port.
 */
#include "support/ChildProcessProbe.h"

#include "platform/ProcStat.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <cerrno>
#include <csignal>
#include <dirent.h>

namespace kestrune::test::ChildProcessProbe {

namespace {

QList<QByteArray> readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray content = file.readAll();
    // Entries end with NUL, so splitting as is would add an empty one. Just one NUL goes: an empty
    // last argument is kept.
    if (content.endsWith('\0'))
        content.chop(1);
    return content.isEmpty() ? QList<QByteArray>() : content.split('\0');
}

} // namespace

bool waitForExec(qint64 pid, const QString &program, int timeoutMs)
{
    const QString expected = QFileInfo(program).canonicalFilePath();
    const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
    // The kernel names the new program a moment before it lays out its arguments and
    // environment: until then both read empty.
    return !expected.isEmpty() && waitUntil([&] {
        return QFileInfo(exe).canonicalFilePath() == expected && !readProcFile(pid, "cmdline").isEmpty()
            && !readProcFile(pid, "environ").isEmpty();
    }, timeoutMs);
}

namespace {

// The parent of each live process, from /proc/<pid>/stat; zombies are left out.
QHash<qint64, qint64> liveParents()
{
    QHash<qint64, qint64> parents;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name stands in parentheses and may hold some itself, hence the last ')'. From "12
        // (a) b) S 7 1" the split starts at "S": field 0 is the state, field 1 the parent.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z")
            parents.insert(pid, fields.at(1).toLongLong());
    }
    return parents;
}

} // namespace

qint64 supervisedCommand(qint64 pid, int timeoutMs)
{
    // Until its exec the child is a copy of this program.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QString exe;
    if (!waitUntil([&] {
            exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
            // An empty path means the link could not be resolved, so the wait goes on rather than
            // taking it for a new program.
            return !exe.isEmpty() && exe != self;
        }, timeoutMs))
        return 0;
    if (!exe.endsWith(QLatin1String("/kestrune-supervise")))
        return pid;
    qint64 child = 0;
    waitUntil([&] {
        // Read afresh on each poll, since the supervisor may not have forked yet.
        const QHash<qint64, qint64> parents = liveParents();
        for (auto it = parents.begin(); it != parents.end(); ++it) {
            if (it.value() == pid)
                child = it.key();
        }
        return child != 0;
    }, timeoutMs);
    return child;
}

QList<qint64> processesWith(const QString &name, const QString &value)
{
    const QByteArray needle = (name + QLatin1Char('=') + value).toUtf8();
    QList<qint64> pids;
    const QHash<qint64, qint64> parents = liveParents();
    for (auto it = parents.begin(); it != parents.end(); ++it) {
        // Whole entries are compared, so a marker "a1" does not match a process whose value is
        // "a12". An environment that cannot be read does not match.
        if (readProcFile(it.key(), "environ").contains(needle))
            pids.append(it.key());
    }
    return pids;
}

namespace {
// The fields of /proc/<pid>/stat after the command's name, which may itself hold ") ".
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
}
} // namespace

char stateOf(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields.first().isEmpty() ? 0 : fields.first().at(0);
}

qint64 parentOf(qint64 pid)
{
    // For a process that is gone the list is empty, value(1) is an empty array and the result is
    // 0.
    return statFields(pid).value(1).toLongLong();
}

bool isAlive(qint64 pid)
{
    const char state = stateOf(pid);
    return state != 0 && state != 'Z';
}

bool groupIsAlive(qint64 groupId)
{
    // Signal 0 delivers nothing and only asks whether the group exists. Other errors, such as
    // EPERM, do not prove it gone, so only ESRCH settles it. Zero and below are turned away first,
    // because kill reads 0 as the caller's own group. A group that exists may still hold only
    // zombies, hence the scan of /proc that follows.
    if (groupId <= 0 || (::kill(pid_t(-groupId), 0) != 0 && errno == ESRCH))
        return false;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return true;
    bool alive = false;
    while (dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        ProcStat stat;
        if (readProcStat(entry->d_name, stat) && stat.group == groupId && stat.state != 'Z' && stat.state != 'X') {
            alive = true;
            break;
        }
    }
    ::closedir(proc);
    return alive;
}

QList<QByteArray> environment(qint64 pid)
{
    return readProcFile(pid, "environ");
}

QList<QByteArray> commandLine(qint64 pid)
{
    return readProcFile(pid, "cmdline");
}

QString stubbornDaemonCommand(const QString &marker)
{
    // The subshell is the second fork; it says it runs once its dispositions are set, and
    // leaves the pipe the command waits on.
    return QStringLiteral("KESTRUNE_TEST_DAEMON=%1 setsid /bin/sh -c 'trap \"\" TERM HUP; (trap \"\" TERM HUP; "
                          "echo up; exec sleep 600 </dev/null >/dev/null 2>&1) &' </dev/null 2>/dev/null | "
                          "{ read -r _; }")
        .arg(marker);
}

QList<qint64> stubbornDaemons(const QString &marker)
{
    return processesWith(QStringLiteral("KESTRUNE_TEST_DAEMON"), marker);
}

quint16 unusedLoopbackPort()
{
    int low = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        low = range.readAll().simplified().split(' ').value(0).toInt();
    // Well above the fixed ports the application uses (8765, 8766).
    const int first = 20000;
    // With a range starting at 32768 the pick is from 20000 to 32767. With one starting at 21000
    // or lower, the pick is from 20000 to 65535.
    const int last = low > first + 1000 ? low - 1 : 65535;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(first, last + 1));
        QTcpServer probe;
        // Listening proves the port free. The probe closes as it leaves scope, so the caller's
        // child can bind it; after 1000 failed tries the answer is 0.
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

} // namespace kestrune::test::ChildProcessProbe
