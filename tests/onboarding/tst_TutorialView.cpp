/*
 * Walks the tutorial's QML view with key presses and clicks, and checks what is drawn, stored,
 * posted and exposed to accessibility. Each test makes a TestEnvironment first, then a ShownTour,
 * which pairs a view model with a loaded view; show() has to succeed before the other helpers can
 * look up items by name. The step lives in UserSettings, so a second tour in the same environment
 * opens where the first one closed, and a test can place the tour by writing the setting
 * beforehand.
 */
#include "app/NotificationCenter.h"
#include "core/UserSettings.h"
#include "onboarding/TutorialViewModel.h"
#include "support/AccessibleTree.h"
#include "support/SaidOutcome.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QQuickItem>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/onboarding/TutorialView.qml");

// The order of the members matters: they are destroyed in reverse, so the view, which was given a
// bare pointer to the view model, goes before it.
struct ShownTour {
    TutorialViewModel viewModel;
    ViewFixture view;

    bool show() { return view.load(kView, {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}); }
    // An item that does not exist counts as hidden, and so does one whose parent is hidden.
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    // Returns once the page area is no longer busy, so that the next key is not pressed in the
    // middle of a page change. A failed check here leaves only this helper; the calling test runs
    // on, already marked as failed.
    void key(Qt::Key key)
    {
        QTest::keyClick(view.window(), key);
        QQuickItem *area = view.find(QStringLiteral("pageArea"));
        QVERIFY(waitUntil([&] { return !area->property("busy").toBool(); }));
        // Settled means drawn where it belongs, not merely present.
        auto *shown = area->property("currentItem").value<QQuickItem *>();
        QVERIFY(shown && shown->isVisible() && shown->opacity() == 1.0 && shown->x() == 0.0);
    }
    // The highlighted capsule is 20 wide and the others 8. The width is animated, hence the
    // polling.
    bool capsuleWide(int index) const
    {
        return waitUntil([&] { return view.find(QStringLiteral("capsule%1").arg(index))->width() == 20.0; });
    }
    void grab(const QString &name)
    {
        QTest::qWait(450); // the capsule's spring and the symbol's bounce
        view.grab(name);
    }
};

} // namespace

class TestTutorialView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row too, so the dark palette of one row does not reach the next test.
    void init() { ViewFixture::usePalette(false); }

    void walkedByKeyboardAndReopenedWhereClosed_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void walkedByKeyboardAndReopenedWhereClosed()
    {
        QFETCH(bool, dark);
        ViewFixture::usePalette(dark);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        TestEnvironment env;
        {
            ShownTour tour;
            QVERIFY(tour.show());
            QVERIFY(!tour.visible(QStringLiteral("backButton")));
            QVERIFY(tour.visible(QStringLiteral("skipButton")));
            // On the first page the left arrow has nowhere to go: the step stays 0 and does not
            // become -1.
            tour.key(Qt::Key_Left);
            QCOMPARE(tour.viewModel.currentStep(), 0);
            // Five presses for five pages: the first four lead from step 0 to step 4, and the
            // fifth, made on the last page, must change nothing.
            for (int page = 0; page < 5; ++page) {
                QVERIFY(tour.capsuleWide(page));
                tour.grab(QStringLiteral("tour-%1").arg(page + 1) + suffix);
                tour.key(Qt::Key_Right);
            }
            QCOMPARE(tour.viewModel.currentStep(), 4); // the right arrow stops on the last page
            QVERIFY(tour.visible(QStringLiteral("startButton")));
            QVERIFY(!tour.visible(QStringLiteral("skipButton")) && !tour.visible(QStringLiteral("nextButton")));
            tour.key(Qt::Key_Left);
            QCOMPARE(tour.viewModel.currentStep(), 3);
            QVERIFY(tour.view.noWarnings());
        } // closed on the activity page

        // A new view model and a new view, so the 3 can only come from what the first tour stored.
        ShownTour reopened;
        QVERIFY(reopened.show());
        QCOMPARE(reopened.viewModel.pageIndex(), 3);
        QVERIFY(reopened.capsuleWide(3));
        int posts = 0;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::tutorialComplete, &context, [&](const Notification &) { ++posts; });
        QVERIFY(reopened.view.click(QStringLiteral("skipButton")));
        QCOMPARE(posts, 1);
        // The fallback of -1 tells a stored 0 from a missing key, which would fail here.
        QCOMPARE(UserSettings::instance().integer(QStringLiteral("tutorialCurrentStep"), -1), 0);
        QVERIFY(UserSettings::instance().boolean(QStringLiteral("tutorialCompleted"), false));
    }

    // What a sighted user reads on the first page, a screen reader reads too; the keys rest on
    // Next from the start, and on each page after.
    void readAloudWithTheKeysOnNext()
    {
        TestEnvironment env;
        ShownTour tour;
        QVERIFY(tour.show());
        QVERIFY(
            waitUntil([&] { return ViewFixture::showsKeyboardFocus(tour.view.find(QStringLiteral("nextButton"))); }));
        const QStringList tree = accessibleTree(tour.view.window());
        const QStringList expected {QStringLiteral("Heading 'Quick Tour'"),
            QStringLiteral(
                "StaticText 'Let's walk through the key features of Kestrune\nso you can hit the ground running.'"),
            QStringLiteral("StaticText 'Ctrl+Alt+Space'"), QStringLiteral("StaticText 'Open chat from anywhere'"),
            QStringLiteral("StaticText 'F10'"), QStringLiteral("StaticText 'Open the menu from any Kestrune window'"),
            QStringLiteral("StaticText 'Tools run shell commands, read files, search the web'"),
            QStringLiteral("StaticText 'Activity shows a full timeline of everything'"),
            QStringLiteral("StaticText 'Memory persists context across conversations'"),
            QStringLiteral("StaticText 'Use \u2190 \u2192 arrow keys to navigate'")};
        // Looks for each line anywhere in the tree; neither the order nor further lines matter. On
        // failure the whole tree is printed.
        for (const QString &line : expected)
            QVERIFY2(tree.contains(line), qPrintable(line + QStringLiteral(" is not in:\n") + tree.join(u'\n')));
        tour.key(Qt::Key_Right);
        QCOMPARE(tour.viewModel.currentStep(), 1);
        QVERIFY(
            waitUntil([&] { return ViewFixture::showsKeyboardFocus(tour.view.find(QStringLiteral("nextButton"))); }));
        QVERIFY(accessibleTree(tour.view.window()).contains(QStringLiteral("StaticText 'Summon instantly'")));
        // The keys stay on Next: the new page is said.
        QVERIFY(outcomeSaid(tour.view.window(), QStringLiteral("Step 2 of 5. Chat with the Agent")));
    }

    void storedStepOutsideThePages()
    {
        TestEnvironment env;
        // 7 lies past the last step, 4. No capsule is highlighted, so all five stay 8 wide, while
        // the buttons go by the number itself: Back shows as after the first page, Start as on the
        // last.
        UserSettings::instance().setValue(QStringLiteral("tutorialCurrentStep"), 7);
        ShownTour tour;
        QVERIFY(tour.show());
        for (int i = 0; i < 5; ++i)
            QCOMPARE(tour.view.find(QStringLiteral("capsule%1").arg(i))->width(), 8.0);
        QVERIFY(tour.visible(QStringLiteral("backButton")) && tour.visible(QStringLiteral("startButton")));
        tour.grab(QStringLiteral("tour-stored-7"));
    }
};

// The view needs a window, so this main makes a GUI application, unlike the view model's test.
QTEST_MAIN(TestTutorialView)
#include "tst_TutorialView.moc"
