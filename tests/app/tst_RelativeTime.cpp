/*
 * Checks the short text RelativeTime gives for an instant seen from a given now: past, future, in
 * local time and invalid.
 */
#include "app/RelativeTime.h"

#include <QTest>

using namespace kestrune;

class TestRelativeTime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Positive numbers lie in the past and negative ones in the future.
    void text_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("now") << qint64(0) << "just now";
        QTest::newRow("59 s") << qint64(59) << "just now";
        QTest::newRow("1 min") << qint64(60) << "1 min ago";
        // 59 * 60 + 59 is 3599, one second short of an hour: the part minute is dropped, not
        // rounded up to "1 hr ago".
        QTest::newRow("59 min") << qint64(59 * 60 + 59) << "59 min ago";
        QTest::newRow("1 hr") << qint64(3600) << "1 hr ago";
        QTest::newRow("23 hr") << qint64(23 * 3600 + 3599) << "23 hr ago";
        QTest::newRow("1 day") << qint64(86400) << "1 day ago";
        QTest::newRow("6 days") << qint64(6 * 86400) << "6 days ago";
        QTest::newRow("2 wk") << qint64(14 * 86400) << "2 wk ago";
        // 95 and 800 days lie well inside their ranges, so these rows do not depend on the exact
        // length taken for a month or a year.
        QTest::newRow("3 mo") << qint64(95 * 86400) << "3 mo ago";
        QTest::newRow("2 yr") << qint64(800 * 86400) << "2 yr ago";
        QTest::newRow("future") << qint64(-5 * 60) << "in 5 min";
        // A moment ahead is never "just now": a run due in 38 s has not happened.
        QTest::newRow("1 s ahead") << qint64(-1) << "in under a minute";
        QTest::newRow("38 s ahead") << qint64(-38) << "in under a minute";
        QTest::newRow("59 s ahead") << qint64(-59) << "in under a minute";
        QTest::newRow("60 s ahead") << qint64(-60) << "in 1 min";
    }
    void text()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        // One reading of the clock serves both comparisons. With a second reading, the row of 59
        // seconds could turn into 60 and read "1 min ago".
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCOMPARE(RelativeTime::text(now.addSecs(-secondsAgo), now), expected);
        // The same instant in local time reads the same.
        QCOMPARE(RelativeTime::text(now.addSecs(-secondsAgo).toLocalTime(), now), expected);
    }

    void invalidInstantReadsEmpty()
    {
        QVERIFY(RelativeTime::text(QDateTime(), QDateTime::currentDateTimeUtc()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRelativeTime)
#include "tst_RelativeTime.moc"
