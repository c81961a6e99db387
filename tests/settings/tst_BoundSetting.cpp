/*
 * Checks an object that ties one settings key to a default value: what it reads, what it stores
 * and when it signals. Each test creates a TestEnvironment before it touches the settings. Changes
 * are made through one binding, or directly in UserSettings, and observed through another, which
 * shows that bindings on a key follow the shared settings and not each other.
 */
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "settings/BoundSetting.h"
#include "support/TestEnvironment.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace kestrune;
using namespace kestrune::test;

class TestBoundSetting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsStoredValueOrItsDefault_data()
    {
        QTest::addColumn<QVariant>("fallback");
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<QVariant>("expected");

        // The default of true is chosen so that a stored false in the next row can be told from
        // nothing stored.
        QTest::newRow("missing Boolean") << QVariant(true) << QVariant() << QVariant(true);
        QTest::newRow("stored false") << QVariant(true) << QVariant(false) << QVariant(false);
        QTest::newRow("missing integer") << QVariant(1) << QVariant() << QVariant(1);
        QTest::newRow("stored 3") << QVariant(1) << QVariant(3) << QVariant(3);
        // The number comes back as stored; the binding applies no range of its own.
        QTest::newRow("stored 7 stays 7") << QVariant(1) << QVariant(7) << QVariant(7);
        // Text that is no number gives the default of 1, yet isStored() still has to be true,
        // because the key exists.
        QTest::newRow("not a number") << QVariant(1) << QVariant(QStringLiteral("x")) << QVariant(1);
        QTest::newRow("text") << QVariant(QString()) << QVariant(QStringLiteral("a b"))
                              << QVariant(QStringLiteral("a b"));
    }
    void readsStoredValueOrItsDefault()
    {
        QFETCH(QVariant, fallback);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        TestEnvironment env;
        if (stored.isValid())
            UserSettings::instance().setValue(QStringLiteral("k"), stored);
        BoundSetting setting(QStringLiteral("k"), fallback);
        QCOMPARE(setting.value(), expected);
        // Equal variants may differ in type, as int 1 and double 1.0 do, so the type is compared
        // on its own.
        QCOMPARE(setting.value().typeId(), expected.typeId());
        QCOMPARE(setting.isStored(), stored.isValid());
        // Reading never writes the default back.
        QCOMPARE(UserSettings::instance().contains(QStringLiteral("k")), stored.isValid());
    }

    void writesAtOnceAndEveryBindingFollows()
    {
        TestEnvironment env;
        BoundSetting a(SettingsKeys::hintsEnabled, true);
        BoundSetting b(SettingsKeys::hintsEnabled, true);
        QSignalSpy spy(&b, &BoundSetting::valueChanged);
        a.setValue(false);
        QCOMPARE(b.value(), QVariant(false));
        // One write gives one signal, on the binding that did not make it.
        QCOMPARE(spy.count(), 1);
        // Read through a separate QSettings on the same file. An INI file keeps Booleans as text,
        // hence the comparison with "false".
        QSettings file(env.settingsFile(), QSettings::IniFormat);
        QCOMPARE(file.value(SettingsKeys::hintsEnabled).toString(), QStringLiteral("false"));

        // A number from QML is stored as the default's type.
        BoundSetting level(SettingsKeys::autonomyLevel, 1);
        level.setValue(2.0);
        QCOMPARE(UserSettings::instance().integer(SettingsKeys::autonomyLevel, -1), 2);
        QCOMPARE(level.value(), QVariant(2));

        // Resetting removes the key and does not store the default: b gives true again, but is no
        // longer stored.
        a.reset();
        QCOMPARE(b.value(), QVariant(true));
        QVERIFY(!b.isStored());
    }

    void aWriteOnAnotherThreadReachesTheBinding()
    {
        TestEnvironment env;
        BoundSetting tooltips(SettingsKeys::tooltipsEnabled, true);
        // Set up before the worker starts, so that even a very quick write is recorded.
        QSignalSpy spy(&tooltips, &BoundSetting::valueChanged);
        QThread *worker
            = QThread::create([] { UserSettings::instance().setValue(SettingsKeys::tooltipsEnabled, false); });
        worker->start();
        // The wait runs this thread's event loop, which a change handed over from the worker needs
        // in order to arrive.
        QVERIFY(spy.wait(scaledTimeout(5000)));
        QCOMPARE(tooltips.value(), QVariant(false));
        // A QThread must have finished before it is deleted, and the one from QThread::create
        // belongs to the caller.
        QVERIFY(worker->wait(5000));
        delete worker;
    }
};

QTEST_GUILESS_MAIN(TestBoundSetting)
#include "tst_BoundSetting.moc"
