/*
 * Tests the model that turns progress into words, and the view that shows them. The estimate is
 * checked first as a static function of the fraction done and the time elapsed. The view is then
 * loaded with a live model and taken through its stages, reading each text back by object name,
 * until Quit is pressed.
 */
#include "app/DatabaseOpeningViewModel.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

// The window shown while the launch reads the database whole: its words for each stage, its
// estimate of the time left, and Quit from the keyboard.
class TstDatabaseOpeningView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timeLeftFollowsThePaceSoFar_data()
    {
        QTest::addColumn<double>("done");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("words");
        // The pace so far would give 5 s x 0.99 / 0.01 = 495 s, but one hundredth done is too
        // little to judge by.
        QTest::newRow("just begun") << 0.01 << qint64(5000) << "Working out the time left…";
        // Half is done, but 800 ms is too short a time to measure a pace.
        QTest::newRow("too soon to tell") << 0.5 << qint64(800) << "Working out the time left…";
        // 20 s x 0.2 / 0.8 = 5 s left.
        QTest::newRow("a few seconds") << 0.8 << qint64(20000) << "A few seconds left";
        // Half done after 21 s leaves 21 s, which rounds up to 30.
        QTest::newRow("seconds, rounded up to tens") << 0.5 << qint64(21000) << "About 30 seconds left";
        QTest::newRow("a minute") << 0.5 << qint64(70000) << "About a minute left";
        // 60 s x 0.9 / 0.1 = 540 s, which is 9 minutes.
        QTest::newRow("minutes") << 0.1 << qint64(60000) << "About 9 minutes left";
        QTest::newRow("done") << 1.0 << qint64(60000) << "Almost done";
    }
    void timeLeftFollowsThePaceSoFar()
    {
        QFETCH(double, done);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, words);
        QCOMPARE(DatabaseOpeningViewModel::timeLeftText(done, elapsedMs), words);
    }

    // Each stage says what happens and why; the upgrade itself has no measure, so the bar
    // sweeps and no time is told. Quit is asked for once, however often it is pressed.
    void theViewSaysEachStageAndQuitsFromTheKeyboard()
    {
        TestEnvironment env;
        // Outlives the view that shows it.
        DatabaseOpeningViewModel opening;
        DatabaseOpeningViewModel *model = &opening;
        ViewFixture fixture;
        model->setStage(DatabaseOpeningViewModel::Stage::Checking);
        model->setProgress(0.25, 6000);
        QVERIFY(fixture.load(QStringLiteral("qrc:/Kestrune/app/DatabaseOpeningView.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(model)}}));
        QCOMPARE(fixture.text(QStringLiteral("title")), QStringLiteral("Updating your conversations"));
        QVERIFY(fixture.text(QStringLiteral("detail")).contains(QLatin1String("reads the whole database once")));
        // 6 s x 0.75 / 0.25 = 18 s, rounded up to 20.
        QCOMPARE(fixture.text(QStringLiteral("timeLeft")), QStringLiteral("About 20 seconds left"));
        QCOMPARE(fixture.find(QStringLiteral("progress"))->property("value").toDouble(), 0.25);
        QVERIFY(fixture.itemsOutside(fixture.window()).isEmpty());
        fixture.grab(QStringLiteral("checking"));

        model->setStage(DatabaseOpeningViewModel::Stage::Recovering);
        QCOMPARE(fixture.text(QStringLiteral("title")), QStringLiteral("Recovering your conversations"));
        model->setStage(DatabaseOpeningViewModel::Stage::Upgrading);
        QVERIFY(!model->progressKnown());
        QCOMPARE(fixture.text(QStringLiteral("timeLeft")), QString());

        QSignalSpy quit(model, &DatabaseOpeningViewModel::quitRequested);
        QQuickItem *button = fixture.find(QStringLiteral("quit"));
        // Quit has the focus without a click or Tab, so the keys below reach it directly.
        QVERIFY(button->hasActiveFocus());
        QTest::keyClick(fixture.window(), Qt::Key_Space);
        // The first key has already asked to quit and disabled the button, so this one must not
        // send the signal again.
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QCOMPARE(quit.count(), 1);
        QVERIFY(model->quitting());
        QCOMPARE(fixture.text(QStringLiteral("quit")), QStringLiteral("Quitting…"));
        QVERIFY(!button->isEnabled());
        fixture.grab(QStringLiteral("quitting"));
    }
};

QTEST_MAIN(TstDatabaseOpeningView)
#include "tst_DatabaseOpeningView.moc"
