/*
 * Exercises GlobalHotKey on a private X server, with xdotool pressing real keys, so neither the
 * grabs nor the keystrokes touch the user's own session. The tests follow a hot key through its
 * states: active, taken by another grabber, off, and unavailable without a usable display. The
 * chosen shortcut is stored in UserSettings under the hot key's id, so objects made with the same
 * id in one TestEnvironment see each other's choice. Parsing is checked by itself, without a
 * server.
 */
#include "core/UserSettings.h"
#include "platform/GlobalHotKey.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"
#include "support/XvfbDisplay.h"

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
    QString display() const { return m_server.display(); }

    // Runs xdotool with these arguments and waits for it.
    bool keys(const QStringList &arguments) const
    {
        QProcess tool;
        // Starts from the full environment, so that PATH and the rest stay, and replaces only
        // DISPLAY. Without that, the keys would go to the display the tests were started from.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display());
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral("xdotool"), arguments);
        // False when xdotool could not start, took longer than ten seconds or reported an error.
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    }

private:
    XvfbDisplay m_server;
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
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::SetUpTools, QStringLiteral("Xvfb and xdotool are needed (scripts/setup installs them)"));
    }

    void actsOnceOnReleaseHoweverLongItIsHeld_data()
    {
        QTest::addColumn<QStringList>("press");
        QTest::addColumn<QStringList>("release");
        QTest::newRow("press, then release")
            << QStringList {"keydown", "ctrl+alt+space"} << QStringList {"keyup", "ctrl+alt+space"};
        // xdotool runs the commands in order within one call, so the keys stay down through the
        // sleep. A held key can repeat, and the repeats must not count as further presses.
        QTest::newRow("held one second") << QStringList {"keydown", "ctrl+alt+space", "sleep", "1"}
                                         << QStringList {"keyup", "ctrl+alt+space"};
        // Space comes up when Ctrl and Alt are no longer down, so its release carries no modifiers
        // and must still be matched to the press.
        QTest::newRow("modifiers up first")
            << QStringList {"keydown", "ctrl+alt+space", "keyup", "ctrl", "alt"} << QStringList {"keyup", "space"};
    }
    void actsOnceOnReleaseHoweverLongItIsHeld()
    {
        QFETCH(QStringList, press);
        QFETCH(QStringList, release);
        TestEnvironment env;
        XServer x;
        // Without this, a server that did not start would show up as a puzzling hot key state.
        QVERIFY(!x.display().isEmpty());
        GlobalHotKey hotKey(QStringLiteral("toggleCommandPalette"), kDefault, x.display());
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        QSignalSpy activated(&hotKey, &GlobalHotKey::activated);

        QVERIFY(x.keys(press));
        QTest::qWait(150); // the grab's events have arrived by now; none may act
        QCOMPARE(activated.count(), 0);
        QVERIFY(x.keys(release));
        QVERIFY(waitUntil([&] { return activated.count() >= 1; }, 3000));
        // The wait above ends at the first activation. This pause gives a wrong second one time to
        // arrive before the exact count is checked.
        QTest::qWait(150);
        QCOMPARE(activated.count(), 1);
    }

    void aSecondGrabberFindsItTaken()
    {
        TestEnvironment env;
        XServer x;
        // The order matters: X gives a key combination to one client at a time, so whichever
        // object is built first holds it.
        GlobalHotKey first(QStringLiteral("toggleCommandPalette"), kDefault, x.display());
        GlobalHotKey second(QStringLiteral("toggleCommandPalette"), kDefault, x.display());
        QCOMPARE(first.state(), GlobalHotKey::State::Active);
        QCOMPARE(second.state(), GlobalHotKey::State::Taken);
        QCOMPARE(second.reason(), QStringLiteral("Ctrl+Alt+Space is in use by another application."));
        // Another choice is free, applied at once and kept.
        QVERIFY(second.setShortcut(QStringLiteral("Ctrl+Alt+K")));
        QCOMPARE(second.state(), GlobalHotKey::State::Active);
        // The key is `globalShortcut.` followed by the id given to the constructor.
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
        // Same id and default as above, yet it comes up Off: the default applies only where no
        // choice has been stored, and a cleared shortcut counts as a choice.
        GlobalHotKey afterRestart(QStringLiteral("toggleCommandPalette"), kDefault, x.display());
        QCOMPARE(afterRestart.state(), GlobalHotKey::State::Off); // "no shortcut" is kept
        // `key` presses and releases in one go, which would activate the hot key if its grab had
        // survived clear().
        QVERIFY(x.keys({"key", "ctrl+alt+space"}));
        QTest::qWait(150);
        QCOMPARE(activated.count(), 0);
        hotKey.resetToDefault();
        QCOMPARE(hotKey.shortcut(), kDefault);
        // The grab can succeed because `afterRestart`, still alive here, is Off and holds none.
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        hotKey.setSuspended(true);
        // Suspending reads as Off too, so this state alone does not tell a cleared shortcut from a
        // paused one.
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Off);
    }

    void unavailableWithoutAnXDisplay()
    {
        TestEnvironment env;
        GlobalHotKey none(QStringLiteral("toggleCommandPalette"), kDefault, QStringLiteral(":199"));
        QCOMPARE(none.state(), GlobalHotKey::State::Unavailable);
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        // No display is passed, so the constructor looks at the environment itself. The variable
        // has to be set before this line, and it is removed before the checks so that a failing
        // one cannot leave it set for later tests.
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
        // The trailing plus leaves an empty part where the key should be; modifiers alone make no
        // shortcut.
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
