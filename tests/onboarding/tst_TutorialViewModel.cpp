/*
 * Checks the tutorial's view model without any view. The state shared between test and view model
 * is the stored setting tutorialCurrentStep: a test writes it, builds a view model, calls back(),
 * next() or finish(), and reads the setting again. The environment has to exist before the setting
 * is touched.
 */
#include "app/NotificationCenter.h"
#include "core/UserSettings.h"
#include "onboarding/TutorialViewModel.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The fallback of -100 is a step no test stores or expects, so a missing key cannot pass for a
// real one.
int storedStep()
{
    return int(UserSettings::instance().integer(QStringLiteral("tutorialCurrentStep"), -100));
}

} // namespace

class TestTutorialViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The buttons test the stored number as it stands, even outside the pages.
    void buttonsFollowTheStoredStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("capsule");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("skipAndNext");
        QTest::addColumn<bool>("start");
        QTest::addColumn<int>("afterBack");
        QTest::addColumn<int>("afterNext");
        // Below the range the first page is shown with no capsule lit. Back leaves the -1 alone,
        // and Next adds one to reach 0.
        QTest::newRow("-1") << -1 << 0 << -1 << false << true << false << -1 << 0;
        QTest::newRow("0") << 0 << 0 << 0 << false << true << false << 0 << 1;
        QTest::newRow("4") << 4 << 4 << 4 << true << false << true << 3 << 4;
        // Above the range the number is not clamped either: Back gives 6, not 3, and Next stays at
        // 7, though page 0 is the one shown.
        QTest::newRow("7") << 7 << 0 << -1 << true << false << true << 6 << 7;
    }
    void buttonsFollowTheStoredStep()
    {
        QFETCH(int, step);
        TestEnvironment env;
        UserSettings::instance().setValue(QStringLiteral("tutorialCurrentStep"), step);
        TutorialViewModel vm;
        QCOMPARE(vm.currentStep(), step);
        QTEST(vm.pageIndex(), "page");
        QTEST(vm.highlightedCapsule(), "capsule");
        QTEST(vm.backVisible(), "back");
        QTEST(vm.skipVisible(), "skipAndNext");
        QTEST(vm.nextVisible(), "skipAndNext");
        QTEST(vm.startVisible(), "start");
        vm.back();
        QTEST(storedStep(), "afterBack");
        // Puts the step back, since back() may have moved it. In the row for 4 it left 3, and a
        // next() from there would reach 4 without showing that next() stops on the last page.
        UserSettings::instance().setValue(QStringLiteral("tutorialCurrentStep"), step);
        vm.next();
        QTEST(storedStep(), "afterNext");
    }

    void walkStoresEachPageAndReopensThere()
    {
        TestEnvironment env;
        {
            TutorialViewModel vm;
            QCOMPARE(vm.currentStep(), 0); // absent: the welcome page
            QSignalSpy changes(&vm, &TutorialViewModel::currentStepChanged);
            vm.next();
            vm.next();
            vm.next();
            QCOMPARE(storedStep(), 3);
            QCOMPARE(changes.size(), 3);
            // The label counts from 1, so step 3 reads as 4.
            QCOMPARE(vm.stepIndicatorLabel(), QStringLiteral("Step 4 of 5"));
        }
        // Closing is not finishing: a new tour opens on the same page.
        TutorialViewModel reopened;
        QCOMPARE(reopened.pageIndex(), 3);
        QVERIFY(!UserSettings::instance().contains(QStringLiteral("tutorialCompleted")));
    }

    void finishResetsRecordsAndPostsOnce_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("skip on the chat page") << 1;
        QTest::newRow("start on the last page") << 4;
    }
    void finishResetsRecordsAndPostsOnce()
    {
        QFETCH(int, step);
        TestEnvironment env;
        UserSettings::instance().setValue(QStringLiteral("tutorialCurrentStep"), step);
        TutorialViewModel vm;
        int posts = 0;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::tutorialComplete, &context, [&](const Notification &) {
                ++posts;
                // Checked inside the handler: whoever hears the notification must already find the
                // step reset and the completion stored, so finish() has to write both before it
                // posts.
                QCOMPARE(storedStep(), 0);
                QVERIFY(UserSettings::instance().boolean(QStringLiteral("tutorialCompleted"), false));
            });
        vm.finish();
        // No event loop runs in between, so the post must have been delivered by the time finish()
        // returns.
        QCOMPARE(posts, 1);
        QCOMPARE(vm.pageIndex(), 0);
    }
};

// No window is opened, so a core application is enough.
QTEST_GUILESS_MAIN(TestTutorialViewModel)
#include "tst_TutorialViewModel.moc"
