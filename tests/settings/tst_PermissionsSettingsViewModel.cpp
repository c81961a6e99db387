#include "core/AutonomyLevel.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "settings/PermissionsSettingsViewModel.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

class TestPermissionsSettingsViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsTheLevelTheAgentApplies_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("descriptionStart");
        QTest::addColumn<bool>("fullAutoBanner");
        QTest::addColumn<bool>("yoloBanner");
        QTest::newRow("nothing stored") << QVariant() << 0 << "Confirms every tool" << false << false;
        QTest::newRow("0") << QVariant(0) << 0 << "Confirms every tool" << false << false;
        QTest::newRow("1") << QVariant(1) << 1 << "Auto-approves reads" << false << false;
        QTest::newRow("2") << QVariant(2) << 2 << "Auto-approves all tools" << true << false;
        QTest::newRow("3") << QVariant(3) << 3 << "\u26A0\uFE0F No guardrails \u2014" << false << true;
        QTest::newRow("7") << QVariant(7) << 1 << "Auto-approves reads" << false << false;
        QTest::newRow("-1") << QVariant(-1) << 1 << "Auto-approves reads" << false << false;
    }
    void showsTheLevelTheAgentApplies()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, shown);
        QFETCH(QString, descriptionStart);
        QFETCH(bool, fullAutoBanner);
        QFETCH(bool, yoloBanner);
        TestEnvironment env;
        if (stored.isValid())
            UserSettings::instance().setValue(SettingsKeys::autonomyLevel, stored);
        PermissionsSettingsViewModel model;
        QCOMPARE(model.selectedLevel(), shown);
        QCOMPARE(int(Autonomy::current()), shown); // what the runs apply
        QVERIFY2(model.levelDescription().startsWith(descriptionStart), qPrintable(model.levelDescription()));
        QCOMPARE(model.showFullAutoBanner(), fullAutoBanner);
        QCOMPARE(model.showYoloBanner(), yoloBanner);
        // Showing writes nothing.
        QCOMPARE(UserSettings::instance().value(SettingsKeys::autonomyLevel),
            stored.isValid() ? QVariant(stored.toString()) : QVariant());
    }

    void highLevelsAskLowerOnesDoNot()
    {
        TestEnvironment env;
        PermissionsSettingsViewModel model;
        auto stored = [] { return UserSettings::instance().integer(SettingsKeys::autonomyLevel, -9); };

        model.pick(1);
        QVERIFY(!model.alertShown());
        QCOMPARE(stored(), 1);

        model.pick(2);
        QVERIFY(model.alertShown());
        QCOMPARE(model.alertTitle(), QStringLiteral("Enable Full Auto?"));
        QCOMPARE(model.alertConfirmText(), QStringLiteral("Enable Full Auto"));
        QCOMPARE(model.alertMessage(),
            QStringLiteral(
                "In Full Auto mode the agent will run shell commands, write files, and use all tools without "
                "asking for confirmation.\n\nScheduled tasks always run in Full Auto regardless of this "
                "setting."));
        QCOMPARE(model.selectedLevel(), 1); // still the stored one
        model.cancel();
        QVERIFY(!model.alertShown());
        QCOMPARE(stored(), 1);

        model.pick(2);
        model.confirm();
        QCOMPARE(stored(), 2);
        QVERIFY(model.showFullAutoBanner());

        // From Full Auto, YOLO still asks.
        model.pick(3);
        QVERIFY(model.alertShown());
        QCOMPARE(model.alertTitle(), QStringLiteral("Enable YOLO Mode?"));
        QCOMPARE(model.alertConfirmText(), QStringLiteral("Enable YOLO"));
        QVERIFY(model.alertMessage().endsWith(QStringLiteral("caveats.\n\nYou've been warned.")));
        model.confirm();
        QCOMPARE(stored(), 3);
        QVERIFY(model.showYoloBanner());

        // Lowering never asks.
        model.pick(0);
        QVERIFY(!model.alertShown());
        QCOMPARE(stored(), 0);
    }

    void anUnknownStoredValueStaysUntilAPick()
    {
        TestEnvironment env;
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, 7);
        PermissionsSettingsViewModel model;
        QCOMPARE(model.selectedLevel(), 1);
        model.pick(1); // Smart is shown, yet picking it stores it
        QCOMPARE(UserSettings::instance().integer(SettingsKeys::autonomyLevel, -9), 1);
    }

    void permissionRowsNeedNothingOnLinux()
    {
        TestEnvironment env;
        PermissionsSettingsViewModel model;
        QList<int> opened;
        model.setPrivacyOpener([&](int pane) { opened << pane; });
        QStringList labels;
        for (const QVariant &entry : model.permissions()) {
            const QVariantMap row = entry.toMap();
            labels << row.value(QStringLiteral("label")).toString();
            QVERIFY(row.value(QStringLiteral("granted")).toBool());
            QCOMPARE(row.value(QStringLiteral("detail")).toString(), QStringLiteral("Not required on Linux"));
            QVERIFY(!row.value(QStringLiteral("canOpen")).toBool());
        }
        QCOMPARE(labels,
            QStringList({"Accessibility", "Full Disk Access", "Automation", "Screen Capture"}));
        model.openPrivacySettings(1);
        QCOMPARE(opened, QList<int>({1}));
    }
};

QTEST_GUILESS_MAIN(TestPermissionsSettingsViewModel)
#include "tst_PermissionsSettingsViewModel.moc"
