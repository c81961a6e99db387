/*
 * Checks a scheduled task as a value: the words that describe its cron expression, its next run
 * date, and its conversion to and from JSON and database rows. Tables of rows feed the
 * description, clock and heartbeat tests. The conversion tests build a task, encode it, decode it
 * and expect an equal task, then damage the encoded form and expect an exception. The heartbeat's
 * interval comes from the user settings, so the environment made before each test must exist when
 * they are written.
 */
#include "automation/ScheduledTask.h"
#include "core/DatabaseError.h"
#include "core/KestruneError.h"
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace kestrune;

class TstScheduledTask : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    // Qt Test calls this before each data row as well as before each plain test, and cleanup()
    // after it.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void descriptions_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("description");
        // The expression doubles as the row's name, so a failure shows which one it was.
        const auto row = [](const char *expression, const char *description) {
            QTest::newRow(expression) << QString::fromUtf8(expression) << QString::fromUtf8(description);
        };
        // The 30 is the default interval, since this test stores none.
        row("@heartbeat", "Every 30min");
        row("@hourly", "Every hour");
        row("@daily", "Daily at 9:00 AM");
        row("@weekly", "Every Monday at 9:00 AM");
        row("@midnight", "Daily at midnight");
        // Macros are matched exactly here, blanks and case included, and an unmatched expression
        // is repeated as it stands. nextRunDate() is more lenient and accepts blanks around the
        // macro.
        row(" @daily", "Custom schedule:  @daily");
        row("@Daily", "Custom schedule: @Daily");
        row("*/1 * * * *", "Every minute");
        row("*/15 * * * *", "Every 15 minutes");
        row("0 */1 * * *", "Every hour");
        row("0 */2 * * *", "Every 2 hours");
        // An hour step is put into words when the minute is 0; at minute 30 it stays a custom
        // schedule.
        row("30 */2 * * *", "Custom schedule: 30 */2 * * *");
        row("0 0 * * *", "Daily at 12:00 AM");
        row("0 12 * * *", "Daily at 12:00 PM");
        // Unlike the macros, five fields may have extra blanks around and between them.
        row("  0  9 * * *  ", "Daily at 9:00 AM");
        row("30 14 * * 5", "Every Friday at 2:30 PM");
        row("0 9 * * 0", "Every Sunday at 9:00 AM");
        // Sunday is worded for 0 but not for 7.
        row("0 9 * * 7", "Custom schedule: 0 9 * * 7");
        row("0 9 * * 1-5", "Custom schedule: 0 9 * * 1-5");
        row("0 * * * *", "Custom schedule: 0 * * * *");
        row("0 9 1 * *", "Custom schedule: 0 9 1 * *");
        row("*/0 * * * *", "Custom schedule: */0 * * * *");
        row("0 9 * *", "Custom schedule: 0 9 * *");
        row("", "Custom schedule: ");
    }
    void descriptions()
    {
        QFETCH(QString, expression);
        QFETCH(QString, description);
        ScheduledTask task;
        task.cronExpression = expression;
        QCOMPARE(task.scheduleDescription(), description);
    }

    void formatTime_data()
    {
        QTest::addColumn<qint64>("hour");
        QTest::addColumn<qint64>("minute");
        QTest::addColumn<QString>("text");
        QTest::newRow("just after midnight") << qint64(0) << qint64(5) << "12:05 AM";
        QTest::newRow("morning") << qint64(9) << qint64(0) << "9:00 AM";
        QTest::newRow("noon") << qint64(12) << qint64(30) << "12:30 PM";
        QTest::newRow("evening") << qint64(23) << qint64(0) << "11:00 PM";
        // Nothing is wrapped or refused: 25 is past noon, so it gives 25 - 12 = 13 and PM, and 75
        // is printed as it is. Callers have to pass a real time.
        QTest::newRow("not limited to the clock") << qint64(25) << qint64(75) << "13:75 PM";
    }
    void formatTime()
    {
        QFETCH(qint64, hour);
        QFETCH(qint64, minute);
        QFETCH(QString, text);
        QCOMPARE(ScheduledTask::formatTime(hour, minute), text);
    }

    // A missing, zero, negative or non-numeric setting falls back to 30 minutes.
    void heartbeatFollowsTheSetting_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: not set
        QTest::addColumn<int>("minutes");
        QTest::newRow("unset") << QVariant() << 30;
        QTest::newRow("zero") << QVariant(0) << 30;
        QTest::newRow("negative") << QVariant(-5) << 30;
        QTest::newRow("not a number") << QVariant(QStringLiteral("often")) << 30;
        QTest::newRow("45") << QVariant(45) << 45;
    }
    void heartbeatFollowsTheSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, minutes);
        if (stored.isValid())
            UserSettings::instance().setValue(QLatin1String(ScheduledTask::heartbeatIntervalKey), stored);
        // With 45 stored, 01:50:17.250 leads to 02:35:17.250; rounding to the minute would fail
        // the comparisons below.
        const QDateTime from(QDate(2025, 3, 9), QTime(1, 50, 17, 250), QTimeZone::utc());
        // Counted from the instant, seconds kept; blanks around the macro do not matter.
        QCOMPARE(ScheduledTask::nextRunDate(from, QStringLiteral("@heartbeat")), from.addSecs(minutes * 60));
        QCOMPARE(ScheduledTask::nextRunDate(from, QStringLiteral(" @heartbeat\t")), from.addSecs(minutes * 60));
        ScheduledTask task;
        task.cronExpression = QStringLiteral("@heartbeat");
        QVERIFY(task.isHeartbeat());
        // The description reads the same setting as the next run date, so the two agree.
        QCOMPARE(task.scheduleDescription(), QStringLiteral("Every %1min").arg(minutes));
    }

    void fiveFieldResultsLieOnWholeMinutes()
    {
        // Starts off the minute on purpose: 10:01:00.000 passes both checks below, while
        // 10:01:30.999, with the seconds carried over, fails the second.
        const QDateTime from(QDate(2025, 6, 16), QTime(10, 0, 30, 999), QTimeZone::utc());
        for (const char *expression : {"* * * * *", "@hourly", "*/7 * * * *", "0 9 13 * 5"}) {
            const std::optional<QDateTime> next = ScheduledTask::nextRunDate(from, QString::fromLatin1(expression));
            QVERIFY2(next, expression);
            QVERIFY(*next > from);
            QCOMPARE(next->toMSecsSinceEpoch() % 60'000, 0);
        }
    }

    // The blanks around the expression and the 125 milliseconds must survive the trip, as the
    // tasks are compared whole.
    void jsonRoundTrip()
    {
        ScheduledTask task;
        task.name = QStringLiteral("Morning news");
        task.prompt = QStringLiteral("Summarise the news");
        task.cronExpression = QStringLiteral(" 0 9 * * 1-5 ");
        task.enabled = false;
        task.createdAt = QDateTime(QDate(2025, 6, 16), QTime(8, 0, 0, 125), QTimeZone::utc());
        task.nextRunAt = task.createdAt.addSecs(3600);

        const QJsonObject json = task.toJson();
        // QJsonObject lists its keys sorted. A date that is not set has no key at all, so
        // lastRunAt is absent until it is set below.
        QCOMPARE(
            json.keys(), (QStringList {"createdAt", "cronExpression", "enabled", "id", "name", "nextRunAt", "prompt"}));
        QCOMPARE(json.value(QStringLiteral("id")).toString(), task.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(ScheduledTask::fromJson(json), task);
        task.lastRunAt = task.createdAt;
        QCOMPARE(ScheduledTask::fromJson(task.toJson()), task);

        QJsonObject broken = json;
        broken.insert(QStringLiteral("enabled"), QStringLiteral("yes"));
        QVERIFY_THROWS_EXCEPTION(KestruneError, ScheduledTask::fromJson(broken));
        // Starts again from the intact object so that the missing key is the sole fault; a wrong
        // type and a missing key are each enough to throw.
        broken = json;
        broken.remove(QStringLiteral("createdAt"));
        QVERIFY_THROWS_EXCEPTION(KestruneError, ScheduledTask::fromJson(broken));
    }

    void rowsAreReadByColumnName()
    {
        ScheduledTask task;
        task.name = QStringLiteral("n");
        task.prompt = QStringLiteral("p");
        task.cronExpression = QStringLiteral("@daily");
        task.createdAt = QDateTime(QDate(2025, 6, 16), QTime(8, 0), QTimeZone::utc());
        task.lastRunAt = task.createdAt.addDays(1);
        QVariantMap row;
        const QVariantList values = task.encodeRow();
        // encodeRow() gives its values in the order of columns(), so the two lists must change
        // together. The map then drops that order, and decodeRow() has to find values by name.
        for (qsizetype i = 0; i < values.size(); ++i)
            row.insert(ScheduledTask::columns().at(i), values.at(i));
        QCOMPARE(row.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2025-06-16 08:00:00.000"));
        // In a row, unlike in JSON, a date that is not set is present as null.
        QVERIFY(row.value(QStringLiteral("nextRunAt")).isNull());
        QCOMPARE(ScheduledTask::decodeRow(row), task);

        row.insert(QStringLiteral("id"), QStringLiteral("not-a-uuid"));
        // Caught by hand because the message is checked too; it names the table and the offending
        // value.
        try {
            ScheduledTask::decodeRow(row);
            QFAIL("an id that is not a UUID was read");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.message(), QStringLiteral("Invalid UUID in scheduled_tasks: not-a-uuid"));
        }
    }
};

QTEST_GUILESS_MAIN(TstScheduledTask)
#include "tst_ScheduledTask.moc"
