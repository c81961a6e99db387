#pragma once

// A figure measured in a process of its own: the benchmark runs its own program again with
// "--fresh-child <case...>", and the child prints its figures as "name value" lines on its
// standard output. What an earlier case built, freed or cached cannot flatter a later one.
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace kestrune::bench {

inline constexpr char freshChildFlag[] = "--fresh-child";

// The case a child runs, or empty in the parent.
inline QStringList freshChildCase(int argc, char **argv)
{
    QStringList args;
    if (argc < 2 || qstrcmp(argv[1], freshChildFlag) != 0)
        return args;
    for (int i = 2; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

// In a child: one figure for the parent.
inline void printFigure(const char *name, double value)
{
    std::printf("%s %.6f\n", name, value);
    std::fflush(stdout);
}

// In a child: its resident memory now, in MB; -1 when it cannot be read.
inline double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// In the parent: runs the case in a new process and copies its figures into the counters.
// A child that fails (its reason on its standard error) makes the benchmark fail.
inline bool runFresh(benchmark::State &state, const QStringList &caseArgs, int timeoutMs = 300000)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList {QString::fromLatin1(freshChildFlag)} + caseArgs);
    if (!child.waitForFinished(timeoutMs) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        // The child's reason is its last line; Qt's own warnings come before it.
        const QByteArray why = child.readAllStandardError().trimmed().split('\n').last();
        child.kill();
        child.waitForFinished(5000);
        state.SkipWithError(why.isEmpty() ? "the measuring process failed" : why.right(400).constData());
        return false;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            state.counters[parts[0].toStdString()] = parts[1].toDouble();
    }
    return true;
}

} // namespace kestrune::bench
