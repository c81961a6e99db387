#include "support/ChildProcessProbe.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace kestrune::test::ChildProcessProbe {

namespace {

QList<QByteArray> readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray content = file.readAll();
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

QList<QByteArray> environment(qint64 pid)
{
    return readProcFile(pid, "environ");
}

QList<QByteArray> commandLine(qint64 pid)
{
    return readProcFile(pid, "cmdline");
}

quint16 unusedLoopbackPort()
{
    int low = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        low = range.readAll().simplified().split(' ').value(0).toInt();
    // Well above the fixed ports the application uses (8765, 8766).
    const int first = 20000;
    const int last = low > first + 1000 ? low - 1 : 65535;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(first, last + 1));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

} // namespace kestrune::test::ChildProcessProbe
