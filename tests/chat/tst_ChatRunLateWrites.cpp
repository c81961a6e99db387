#include "ChatViewModelFixture.h"
#include "HeldWrite.h"
#include "chat/ChatRunController.h"
#include "core/Delay.h"
#include "support/HeldFolderSync.h"
#include "tools/FileRevert.h"

#include <QFileInfo>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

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
};

QTEST_GUILESS_MAIN(TestChatRunLateWrites)
#include "tst_ChatRunLateWrites.moc"
