#pragma once

#include "process/OrphanReaper.h"

#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTest>

// A test program started again as a helper that stands in for the application: it starts child
// processes the way the application does, says it is ready, and is then killed with SIGKILL by
// the test, which checks that nothing the helper started outlives it.
namespace kestrune::test::ParentHelper {

// Every process of a helper's trees carries this variable, so the test finds them again.
inline const QString markerName = QStringLiteral("KESTRUNE_TEST_MARKER");

// The mode this program runs in as a helper; empty in the test itself.
QString mode();
// The marker the helper was started with.
QString marker();

// Starts this program again as a helper in `mode`, with the marker in its environment; through
// `launcher` (a program and its arguments, this program's path following) when given. Its
// standard error goes to the test's unless `channels` says otherwise.
void start(QProcess &helper, const QString &mode, const QString &marker, const QStringList &launcher = {},
    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);
// In the helper: tells the test that everything is started.
void ready();
// In the test: waits for the helper's ready line; false when it ended first or the time ran out.
bool waitReady(QProcess &helper, int timeoutMs = 90000);
// Kills the helper with SIGKILL and waits for every process with the marker to end; returns
// those still alive after `timeoutMs` (and kills them).
QList<qint64> killAndCollectSurvivors(QProcess &helper, const QString &marker, int timeoutMs = 15000);
// Kills every process with the marker: a test that fails early leaves nothing behind.
void killMarked(const QString &marker);

} // namespace kestrune::test::ParentHelper

// main() of a test whose program also runs as a helper: `helper` is an int() function run
// instead of the tests when a mode is set, in a process that is a child subreaper as the
// application is from its launch.
#define KESTRUNE_TEST_MAIN_WITH_HELPER(TestObject, helper)                                                             \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        QCoreApplication app(argc, argv);                                                                              \
        if (!kestrune::test::ParentHelper::mode().isEmpty()) {                                                         \
            kestrune::OrphanReaper::install();                                                                         \
            return helper();                                                                                           \
        }                                                                                                              \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
