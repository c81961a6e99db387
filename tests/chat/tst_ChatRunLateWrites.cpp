#include "ChatViewModelFixture.h"
#include "HeldWrite.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/NotificationCenter.h"
#include "chat/ChatRunController.h"
#include "core/Delay.h"
#include "persistence/FileBackups.h"
#include "persistence/WriteJournal.h"
#include "platform/SecretService.h"
#include "support/HeldFolderSync.h"
#include "tools/FileRevert.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The application's quit with nothing outside the chat to stop.
class QuitOnly : public AppServices {
public:
    void installBuiltInSkills() override { }
    void ensureMemoryFile() override { }
    void ensureHeartbeatFile() override { }
    void ensureHooksFile() override { }
    void ensureMCPConfigFile() override { }
    void startScheduler() override { }
    int markStaleRuns() override { return 0; }
    QList<InterruptedSession> findInterruptedSessions() override { return {}; }
    void setInterruptedSessions(const QList<InterruptedSession> &) override { }
    void startBrowserDaemon() override { }
    QCoro::Task<void> checkQuilletConnection(CancellationToken) override { co_return; }
    QCoro::Task<void> connectMCPServers() override { co_return; }
    QCoro::Task<void> checkAndRepair(CancellationToken) override { co_return; }
    void showOnboarding() override { }
    void stopBackgroundCommands() override { }
    void stopBrowserDaemon() override { }
    void hideBrowserWindow() override { }
    void disconnectMCPServers() override { }
    void finishStoppingBrowserDaemon() override { }
    void finishStoppingBackgroundCommands() override { }
    void closeDatabase() override { }
    void flushLog() override { }
};

} // namespace

// A write that was under way when the user pressed Stop is recorded with what it did, however
// long it takes to end.
class TestChatRunLateWrites : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Delay::setScale(0.001); }

    // Stopped, a write that hangs past the wait for it is given up with words that say it may
    // still finish; when it does, its step is recorded with its undo, and the revert works.
    void aWriteGivenUpAfterStopIsRecordedWhenItEnds()
    {
        ChatFixture f;
        const QString path = f.file(QStringLiteral("draft.txt"), "before");
        HeldFolderSync held;
        f.provider->enqueue(writeCall(path, QStringLiteral("after")));
        auto vm = f.make();
        startAHeldWrite(*vm, held);
        if (QTest::currentTestFailed())
            return;
        vm->runs()->stop();
        // The wait for the write is over: the row says it may still finish.
        const auto lastResult = [&] { return vm->displayMessages().last().kind.result.value_or(QString()); };
        QVERIFY2(waitUntil(
                     [&] {
                         return lastResult().startsWith(
                             QStringLiteral("Stopped, but the call had already started and is still running"));
                     },
                     20000),
            qPrintable(lastResult()));
        const QUuid runId = latestRun(f.db).id;
        held.release.release();
        held.release.release(1000); // the revert's own write is not held

        QVERIFY(waitUntil(
            [&] {
                const QList<TaskStep> steps = TaskRunStore(f.db).fetchSteps(runId);
                return !steps.isEmpty() && steps.last().undoToken.has_value();
            },
            20000));
        const TaskStep late = TaskRunStore(f.db).fetchSteps(runId).last();
        QVERIFY(late.detail->startsWith(
            QStringLiteral("Finished after the run went on without it: Written 5 chars (1 lines) to ") + path));
        QCOMPARE(FileRevert::restore(FileRevert::plan(late)), QStringLiteral("Reverted \u2713"));
        QCOMPARE(QFileInfo(path).size(), qint64(6));
    }

    // Kestrune quit (the tray's Quit or SIGTERM: both end in the delegate's quit) while an
    // approved write is under way, replacing the file or writing it in place: the quit waits for
    // it, so the conversation keeps what the write did in place of "Stopped by user.", the run
    // has its step with the undo, no entry is left for the next launch, and Revert file brings
    // the old content back.
    void aQuitWaitsForAWriteUnderWayToBeRecorded_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("replacing the file") << false;
        QTest::newRow("in place, a second name kept") << true;
    }
    void aQuitWaitsForAWriteUnderWayToBeRecorded()
    {
        QFETCH(bool, inPlace);
        // Unscaled: the quit's wait for the write is that of the application.
        Delay::setScale(1.0);
        const auto restore = qScopeGuard([] {
            Delay::setScale(0.001);
            WriteJournal::endQuitForTesting();
            SecretService::resumeCallsForTesting();
        });
        ChatFixture f;
        const QString path = f.file(QStringLiteral("draft.txt"), "before");
        if (inPlace)
            QCOMPARE(::link(QFile::encodeName(path).constData(),
                         QFile::encodeName(path + QStringLiteral(".second")).constData()),
                0);
        HeldFolderSync held;
        f.provider->enqueue(writeCall(path, QStringLiteral("after")));
        auto vm = f.make();
        if (inPlace) {
            // In place the write is held where its entry is synced, before the file is touched.
            FileBackups::setFolderSyncForTesting(HeldFolderSync::hold);
        }
        const auto unhold = qScopeGuard([] { FileBackups::setFolderSyncForTesting(nullptr); });
        startAHeldWrite(*vm, held);
        if (QTest::currentTestFailed())
            return;
        // The write goes on once the quit has begun.
        // And the quit ends as it is recorded, not once its bound has passed.
        QTimer recorded;
        QTimer pastIt;
        pastIt.setSingleShot(true);
        pastIt.setInterval(Delay::scaled(AppDelegate::fileWriteWait) / 2);
        bool waitedOn = false;
        connect(&recorded, &QTimer::timeout, &recorded, [&] {
            if (WriteJournal::unsettled() == 0 && !pastIt.isActive()) {
                recorded.stop();
                pastIt.start();
            }
        });
        connect(&pastIt, &QTimer::timeout, &pastIt, [&waitedOn] { waitedOn = true; });
        QObject observer;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::applicationWillTerminate, &observer, [&held, &recorded](const Notification &) {
                FileBackups::setFolderSyncForTesting(nullptr);
                held.release.release(1000);
                recorded.start();
            });
        AppDelegate delegate(std::make_shared<QuitOnly>());
        delegate.applicationWillTerminate();
        recorded.stop();
        pastIt.stop();
        QVERIFY2(!waitedOn, "the quit waited on after the write was recorded");

        // Nothing of the process runs after its quit: what is stored now is what the next launch finds.
        const TaskRun run = latestRun(f.db);
        QVERIFY(run.sessionId);
        std::optional<ToolResultBlock> result;
        for (const Message &message : f.stored(*run.sessionId)) {
            for (const ContentBlock &block : message.content) {
                if (const auto *found = std::get_if<ToolResultBlock>(&block); found && found->toolUseId == "w1")
                    result = *found;
            }
        }
        QVERIFY(result);
        QVERIFY2(result->content.startsWith(QStringLiteral("Written 5 chars (1 lines) to ") + path) && !result->isError,
            qPrintable(result->content));
        const QList<TaskStep> steps = TaskRunStore(f.db).fetchSteps(run.id);
        const auto undo = std::find_if(
            steps.cbegin(), steps.cend(), [](const TaskStep &step) { return step.undoToken.has_value(); });
        QVERIFY2(undo != steps.cend(), "the run has no step with the write's undo");
        QCOMPARE(WriteJournal::unsettled(), 0);
        QVERIFY(QDir(FileBackups::directory())
                    .entryList({QStringLiteral("*.agentwrite")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
        QCOMPARE(FileRevert::restore(FileRevert::plan(*undo)), QStringLiteral("Reverted \u2713"));
        QFile reverted(path);
        QVERIFY(reverted.open(QIODevice::ReadOnly));
        QCOMPARE(reverted.readAll(), QByteArray("before"));
    }
};

QTEST_GUILESS_MAIN(TestChatRunLateWrites)
#include "tst_ChatRunLateWrites.moc"
