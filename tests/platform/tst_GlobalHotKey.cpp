#include "core/UserSettings.h"
#include "platform/GlobalHotKey.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A private X server for the grabs, and xdotool to press keys on it.
class XServer {
public:
    XServer()
    {
        for (int number = 150; number < 200; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
                || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_display = QStringLiteral(":%1").arg(number);
            m_server.start(QStringLiteral("Xvfb"), {m_display, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (m_server.waitForStarted(5000)
                && waitUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); }, 5000))
                return;
            m_server.kill();
            m_server.waitForFinished();
        }
        m_display.clear();
    }
    ~XServer()
    {
        m_server.terminate();
        m_server.waitForFinished(3000);
    }
    QString display() const { return m_display; }

    // Runs xdotool with these arguments and waits for it.
    bool keys(const QStringList &arguments) const
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    }

private:
    QProcess m_server;
    QString m_display;
};

const QString kDefault = QStringLiteral("Ctrl+Alt+Space");

} // namespace

class TestGlobalHotKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("Xvfb and xdotool are needed (scripts/setup installs them)");
    }

    void actsOnceOnReleaseHoweverLongItIsHeld_data()
    {
        QTest::addColumn<QStringList>("press");
        QTest::addColumn<QStringList>("release");
        QTest::newRow("press, then release")
            << QStringList {"keydown", "ctrl+alt+space"} << QStringList {"keyup", "ctrl+alt+space"};
        QTest::newRow("held one second") << QStringList {"keydown", "ctrl+alt+space", "sleep", "1"}
                                         << QStringList {"keyup", "ctrl+alt+space"};
        QTest::newRow("modifiers up first")
            << QStringList {"keydown", "ctrl+alt+space", "keyup", "ctrl", "alt"} << QStringList {"keyup", "space"};
    }
    void actsOnceOnReleaseHoweverLongItIsHeld()
    {
        QFETCH(QStringList, press);
        QFETCH(QStringList, release);
        TestEnvironment env;
        XServer x;
        QVERIFY(!x.display().isEmpty());
        GlobalHotKey hotKey(QStringLiteral("toggleCommandPalette"), kDefault, x.display());
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        QSignalSpy activated(&hotKey, &GlobalHotKey::activated);

        QVERIFY(x.keys(press));
        QTest::qWait(150); // the grab's events have arrived by now; none may act
        QCOMPARE(activated.count(), 0);
        QVERIFY(x.keys(release));
        QVERIFY(waitUntil([&] { return activated.count() >= 1; }, 3000));
        QTest::qWait(150);
        QCOMPARE(activated.count(), 1);
    }

    void aSecondGrabberFindsItTaken()
    {
        TestEnvironment env;
        XServer x;
        GlobalHotKey first(QStringLiteral("toggleCommandPalette"), kDefault, x.display());
        GlobalHotKey second(QStringLiteral("toggleCommandPalette"), kDefault, x.display());
        QCOMPARE(first.state(), GlobalHotKey::State::Active);
        QCOMPARE(second.state(), GlobalHotKey::State::Taken);
        QCOMPARE(second.reason(), QStringLiteral("Ctrl+Alt+Space is in use by another application."));
        // Another choice is free, applied at once and kept.
        QVERIFY(second.setShortcut(QStringLiteral("Ctrl+Alt+K")));
        QCOMPARE(second.state(), GlobalHotKey::State::Active);
        QCOMPARE(UserSettings::instance().string(QStringLiteral("globalShortcut.toggleCommandPalette")),
            QStringLiteral("Ctrl+Alt+K"));
    }

    void clearedItIsOffAndFiresNoMore()
    {
        TestEnvironment env;
        XServer x;
        GlobalHotKey hotKey(QStringLiteral("toggleCommandPalette"), kDefault, x.display());
        QSignalSpy activated(&hotKey, &GlobalHotKey::activated);
        hotKey.clear();
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Off);
        QCOMPARE(hotKey.shortcut(), QString());
        GlobalHotKey afterRestart(QStringLiteral("toggleCommandPalette"), kDefault, x.display());
        QCOMPARE(afterRestart.state(), GlobalHotKey::State::Off); // "no shortcut" is kept
        QVERIFY(x.keys({"key", "ctrl+alt+space"}));
        QTest::qWait(150);
        QCOMPARE(activated.count(), 0);
        hotKey.resetToDefault();
        QCOMPARE(hotKey.shortcut(), kDefault);
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        hotKey.setSuspended(true);
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Off);
    }

    void unavailableWithoutAnXDisplay()
    {
        TestEnvironment env;
        GlobalHotKey none(QStringLiteral("toggleCommandPalette"), kDefault, QStringLiteral(":199"));
        QCOMPARE(none.state(), GlobalHotKey::State::Unavailable);
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        GlobalHotKey wayland(QStringLiteral("toggleCommandPalette"), kDefault);
        qunsetenv("WAYLAND_DISPLAY");
        QCOMPARE(wayland.state(), GlobalHotKey::State::Unavailable);
        QCOMPARE(wayland.reason(), GlobalHotKey::waylandReason);
    }

    void parsesShortcutTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("default") << kDefault << true;
        QTest::newRow("spaced, any case") << QStringLiteral("ctrl + shift + f5") << true;
        QTest::newRow("bare letter") << QStringLiteral("K") << true;
        QTest::newRow("unknown modifier") << QStringLiteral("Hyper+K") << false;
        QTest::newRow("no key") << QStringLiteral("Ctrl+Alt+") << false;
        QTest::newRow("unknown key") << QStringLiteral("Ctrl+Banana") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void parsesShortcutTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(GlobalHotKey::parse(text).has_value(), valid);
    }
};

QTEST_GUILESS_MAIN(TestGlobalHotKey)
#include "tst_GlobalHotKey.moc"
