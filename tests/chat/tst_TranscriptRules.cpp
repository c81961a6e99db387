/*
 * Checks jumpToLatestVisible with a table of distances and current states against the state it
 * must answer. The function is told whether the button is shown now, so a distance between the two
 * limits, such as 60, gives back that same state.
 */
#include "chat/TranscriptRules.h"

#include <QTest>

using namespace kestrune;

class TestTranscriptRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The "Latest" button appears past 100 and leaves only within 28.
    void latestHysteresis_data()
    {
        QTest::addColumn<double>("distance");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("expected");
        QTest::newRow("60 keeps hidden") << 60.0 << false << false;
        QTest::newRow("60 keeps shown") << 60.0 << true << true;
        // Each limit itself belongs to the hidden side: exactly 100 does not bring the button up,
        // and exactly 28 takes it away.
        QTest::newRow("100 does not show") << 100.0 << false << false;
        QTest::newRow("101 shows") << 101.0 << false << true;
        QTest::newRow("28 hides") << 28.0 << true << false;
        QTest::newRow("29 stays") << 29.0 << true << true;
        QTest::newRow("at the end") << 0.0 << false << false;
        QTest::newRow("past the end") << -40.0 << true << false;
    }
    void latestHysteresis()
    {
        QFETCH(double, distance);
        QFETCH(bool, shown);
        QFETCH(bool, expected);
        QCOMPARE(jumpToLatestVisible(distance, shown), expected);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptRules)
#include "tst_TranscriptRules.moc"
