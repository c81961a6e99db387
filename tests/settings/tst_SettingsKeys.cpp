/*
 * Checks how settings are read when nothing, zero or an out-of-range value is stored. Each test is
 * data driven: its _data slot lists the rows, and the slot itself stores the row's value, or
 * nothing when the variant is invalid. It then asks the code that reads the setting, such as the
 * scheduler or a view model, and compares the answer with the row's expected value.
 */
#include "automation/ScheduledTask.h"
#include "automation/TaskScheduler.h"
#include "core/AutonomyLevel.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "settings/BoundSetting.h"
#include "settings/PermissionsSettingsViewModel.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

// The readers' rules for missing and stored values, each read where it is used.
class TestSettingsKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void missingAndZeroReadAsTheirDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<int>("expected");
        // A heartbeat of 0 falls back to 30 minutes and an end hour of 0 to 23, just as when
        // missing, so both passes expect the same numbers.
        for (const QVariant &stored : {QVariant(), QVariant(0)}) {
            const QByteArray what = stored.isValid() ? "0" : "missing";
            QTest::newRow("heartbeat " + what) << QString(SettingsKeys::heartbeatIntervalMinutes) << stored << 30;
            if (!stored.isValid()) // the scheduler takes a stored 0 as midnight
                QTest::newRow("start " + what) << QString(SettingsKeys::activeHoursStart) << stored << 7;
            QTest::newRow("end " + what) << QString(SettingsKeys::activeHoursEnd) << stored << 23;
        }
        QTest::newRow("heartbeat 15") << QString(SettingsKeys::heartbeatIntervalMinutes) << QVariant(15) << 15;
        QTest::newRow("heartbeat -5") << QString(SettingsKeys::heartbeatIntervalMinutes) << QVariant(-5) << 30;
        QTest::newRow("start 9") << QString(SettingsKeys::activeHoursStart) << QVariant(9) << 9;
    }
    void missingAndZeroReadAsTheirDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        TestEnvironment env;
        if (stored.isValid())
            UserSettings::instance().setValue(key, stored);
        // contains has to be asked first: integer(key, 0) returns 0 for a missing key too, and for
        // the start hour 0 and missing mean different things.
        const std::optional<qint64> raw = UserSettings::instance().contains(key)
            ? std::optional(UserSettings::instance().integer(key, 0))
            : std::nullopt;
        if (key == SettingsKeys::heartbeatIntervalMinutes) {
            const QDateTime from(QDate(2026, 3, 2), QTime(10, 0));
            // The interval isn't passed in; nextRunDate has to find it in the settings. With 15
            // stored, a start at 10:00 gives 10:15, which is 15 * 60 = 900 seconds.
            const auto next = ScheduledTask::nextRunDate(from, QStringLiteral("@heartbeat"));
            QVERIFY(next);
            QCOMPARE(from.secsTo(*next), qint64(expected) * 60);
        } else {
            // The scheduler's window opens at the start hour and closes at the end hour.
            const bool isStart = key == SettingsKeys::activeHoursStart;
            const std::optional<qint64> start = isStart ? raw : std::nullopt;
            const std::optional<qint64> end = isStart ? std::nullopt : raw;
            // The start hour belongs to the window and the end hour doesn't. For a start of 7, 7
            // is inside and 6 outside; for an end of 23, 22 is inside and 23 outside.
            const int inside = isStart ? expected : expected - 1;
            const int outside = isStart ? expected - 1 : expected;
            QVERIFY(TaskScheduler::isWithinActiveHours(inside, start, end));
            QVERIFY(!TaskScheduler::isWithinActiveHours(outside, start, end));
        }
        QCOMPARE(UserSettings::instance().contains(key), stored.isValid()); // nothing written back
    }

    void switchesReadOnUnlessStoredFalse_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("browserAutoStart missing") << QString(SettingsKeys::browserAutoStart) << QVariant() << true;
        QTest::newRow("browserAutoStart false") << QString(SettingsKeys::browserAutoStart) << QVariant(false) << false;
        QTest::newRow("hints missing") << QString(SettingsKeys::hintsEnabled) << QVariant() << true;
        QTest::newRow("tooltips false") << QString(SettingsKeys::tooltipsEnabled) << QVariant(false) << false;
        QTest::newRow("planning missing") << QString(SettingsKeys::agentPlanningEnabled) << QVariant() << false;
        QTest::newRow("pinned missing") << QString(SettingsKeys::chatWindowPinned) << QVariant() << false;
    }
    void switchesReadOnUnlessStoredFalse()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(bool, expected);
        TestEnvironment env;
        if (stored.isValid())
            UserSettings::instance().setValue(key, stored);
        // Planning and pinning are off when missing, unlike the other switches here. Both readers
        // below get the same fallback, so they must agree for a missing key as well as a stored
        // one.
        const bool fallback = key != SettingsKeys::agentPlanningEnabled && key != SettingsKeys::chatWindowPinned;
        QCOMPARE(UserSettings::instance().boolean(key, fallback), expected);
        QCOMPARE(BoundSetting(key, fallback).value().toBool(), expected);
    }

    void autonomyOutsideItsRangeReadsSmart_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("applied");
        QTest::newRow("missing") << QVariant() << int(AutonomyLevel::AskAlways);
        // Values beyond either end read as Smart, while a missing one reads as AskAlways, so the
        // two cases can't share one fallback. 3 is still in range and is kept.
        QTest::newRow("7") << QVariant(7) << int(AutonomyLevel::Smart);
        QTest::newRow("-1") << QVariant(-1) << int(AutonomyLevel::Smart);
        QTest::newRow("3") << QVariant(3) << int(AutonomyLevel::Yolo);
    }
    void autonomyOutsideItsRangeReadsSmart()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, applied);
        TestEnvironment env;
        if (stored.isValid())
            UserSettings::instance().setValue(SettingsKeys::autonomyLevel, stored);
        QCOMPARE(int(Autonomy::current()), applied);
        // The view model is built after the value is stored, so it starts from the same setting,
        // and the level it selects must match the one Autonomy applies.
        QCOMPARE(PermissionsSettingsViewModel().selectedLevel(), applied);
    }
};

QTEST_GUILESS_MAIN(TestSettingsKeys)
#include "tst_SettingsKeys.moc"
