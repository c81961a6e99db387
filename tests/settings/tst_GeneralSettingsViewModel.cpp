/*
 * Runs the general settings view model against real collaborators: a key press becomes shortcut
 * text, the text goes to a `GlobalHotKey` and into the settings, and a later press on a private X
 * server must come back as an `activated` signal. The hot key is created first and lent to the
 * model, which switches it off while recording and on again afterwards, even when the model is
 * destroyed midway. The remaining tests pass no hot key and check the login entry, the tutorial
 * request and the version texts. Tests that touch stored state create a `TestEnvironment` before
 * anything else.
 */
#include "app/NotificationCenter.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "platform/Autostart.h"
#include "platform/GlobalHotKey.h"
#include "settings/GeneralSettingsViewModel.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"
#include "support/XvfbDisplay.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Also the tail of the settings key: the shortcut is stored under
// "globalShortcut.toggleCommandPalette".
const QString kName = QStringLiteral("toggleCommandPalette");
// The hot key starts with this while nothing is stored. The first press sent in the recording test
// spells the same keys for xdotool, so the two must change together.
const QString kDefault = QStringLiteral("Ctrl+Alt+Space");

// A private X server for the grab, and xdotool to press keys on it as another window would.
class XServer {
public:
    QString display() const { return m_server.display(); }
    // Runs xdotool to its end and tells whether it succeeded. `DISPLAY` is set for the child
    // process only, so the presses reach the private server and the test's own environment stays
    // as it was. A tool that cannot start, runs past ten seconds or exits with another code than 0
    // gives false. True means only that the keys were sent; the hot key's signal may still be on
    // its way.
    bool keys(const QStringList &arguments) const
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display());
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    }

private:
    XvfbDisplay m_server;
};

// Both programs must be on the PATH: one serves the display, the other presses the keys. Tests
// that need them skip themselves when this is false.
bool haveX()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

} // namespace

class TestGeneralSettingsViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A letter or digit needs Ctrl, Alt or Super, and Shift does not count as one of them.
    // Function keys pass without any modifier. Comma with Ctrl is refused although its modifier
    // would do, because the key has no name the grab accepts.
    void shortcutTextOfAKeyPress_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected"); // empty: refused
        const int ctrl = Qt::ControlModifier, alt = Qt::AltModifier, shift = Qt::ShiftModifier, meta = Qt::MetaModifier;
        QTest::newRow("Ctrl+Shift+K") << int(Qt::Key_K) << (ctrl | shift) << "Ctrl+Shift+K";
        QTest::newRow("Ctrl+Alt+Space") << int(Qt::Key_Space) << (ctrl | alt) << "Ctrl+Alt+Space";
        QTest::newRow("Super+1") << int(Qt::Key_1) << meta << "Super+1";
        QTest::newRow("bare letter") << int(Qt::Key_K) << 0 << "";
        QTest::newRow("Shift alone is not enough") << int(Qt::Key_K) << shift << "";
        QTest::newRow("bare F5") << int(Qt::Key_F5) << 0 << "F5";
        QTest::newRow("Shift+F12") << int(Qt::Key_F12) << shift << "Shift+F12";
        QTest::newRow("a key the grab cannot name") << int(Qt::Key_Comma) << ctrl << "";
        QTest::newRow("a modifier alone") << int(Qt::Key_Control) << ctrl << "";
    }
    void shortcutTextOfAKeyPress()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        const auto text = GeneralSettingsViewModel::shortcutText(key, Qt::KeyboardModifiers(modifiers));
        // A refusal has no value and is compared as empty text, so Shift+K must give nothing,
        // while Ctrl+Shift+K must give exactly "Ctrl+Shift+K", with the modifiers in that order.
        QCOMPARE(text.value_or(QString()), expected);
        if (text)
            QVERIFY(GlobalHotKey::parse(*text)); // the facility takes what the recorder makes
    }

    // Follows one hot key through recording, refusal, acceptance, a real press, Escape and Clear.
    // The steps build on each other: the activation count and the stored shortcut carry over from
    // one to the next.
    void recordedShortcutIsStoredAndFiresFromAnotherWindow()
    {
        if (!haveX())
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::SetUpTools, QStringLiteral("Xvfb and xdotool are needed (scripts/setup installs them)"));
        TestEnvironment env;
        // Declared before the hot key so that the server is still running when the hot key is
        // destroyed.
        XServer x;
        QVERIFY(!x.display().isEmpty());
        GlobalHotKey hotKey(kName, kDefault, x.display());
        // The grab is in place as soon as the constructor returns; no event loop has run yet.
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        QSignalSpy activated(&hotKey, &GlobalHotKey::activated);
        GeneralSettingsViewModel model(&hotKey, nullptr);
        QCOMPARE(model.shortcut(), kDefault);

        // While recording the old shortcut does not fire.
        model.startRecording();
        QVERIFY(model.isRecording());
        QVERIFY(x.keys({"key", "ctrl+alt+space"}));
        // The wait runs the event loop so that a stray activation would be delivered and counted.
        // Without it the count could be 0 merely because the signal had not arrived.
        QTest::qWait(150);
        QCOMPARE(activated.count(), 0);

        // A bare letter is refused and recording goes on; a modifier alone waits.
        QVERIFY(!model.recordKey(Qt::Key_K, 0));
        QVERIFY(model.isRecording());
        QCOMPARE(model.recorderMessage(), GeneralSettingsViewModel::shortcutRule);
        QVERIFY(model.recorderRefused());
        QVERIFY(!model.recordKey(Qt::Key_Control, Qt::ControlModifier));

        // The modifiers travel as a plain int. Accepting the key ends the recording, stores the
        // text and makes the grab active under the new keys in this one call.
        QVERIFY(model.recordKey(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier));
        QVERIFY(!model.isRecording());
        QCOMPARE(model.shortcut(), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        // `value` returns a `QVariant`, so the expected text is wrapped to give `QCOMPARE` two
        // operands of the same type.
        QCOMPARE(QSettings(env.settingsFile(), QSettings::IniFormat).value(QStringLiteral("globalShortcut.") + kName),
            QVariant(QStringLiteral("Ctrl+Alt+K")));
        QVERIFY(x.keys({"key", "ctrl+alt+k"}));
        // The press arrives through the event loop after xdotool has exited, so it is waited for.
        // A count of exactly 1 also shows that the press made during recording was not delivered
        // late.
        QVERIFY(waitUntil([&] { return activated.count() == 1; }, 3000));

        // Escape keeps the old one; Clear stores "no shortcut".
        model.startRecording();
        // Escape returns true because it ends the recording, although it records nothing.
        QVERIFY(model.recordKey(Qt::Key_Escape, 0));
        QCOMPARE(model.shortcut(), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        model.clearShortcut();
        QCOMPARE(model.shortcut(), QString());
        // The fallback "?" tells a stored empty text from a missing entry. A missing entry would
        // come back as "?", and the hot key would then take its default again at the next start.
        QCOMPARE(
            UserSettings::instance().string(QStringLiteral("globalShortcut.") + kName, QStringLiteral("?")), QString());
        QCOMPARE(model.hotKeyReason(), QStringLiteral("No shortcut is set."));
    }

    // The inner scope destroys the model in the middle of a recording while the hot key lives on.
    // Its destructor has to undo what `startRecording` did, or the shortcut would stay off once
    // the window is gone.
    void closingWhileRecordingGivesTheShortcutBack()
    {
        if (!haveX())
            KESTRUNE_SKIP_FOR_WANT_OF(
                MachineNeed::SetUpTools, QStringLiteral("Xvfb and xdotool are needed (scripts/setup installs them)"));
        TestEnvironment env;
        XServer x;
        GlobalHotKey hotKey(kName, kDefault, x.display());
        {
            GeneralSettingsViewModel model(&hotKey, nullptr);
            model.startRecording();
            QCOMPARE(hotKey.state(), GlobalHotKey::State::Off);
        }
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
    }

    void theFacilitysReasonAndTheDesktopHint_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("hint");
        QTest::newRow("no X display") << QByteArray() << "Global shortcuts need an X11 display." << false;
        QTest::newRow("Wayland") << QByteArray("wayland") << GlobalHotKey::waylandReason << true;
    }
    void theFacilitysReasonAndTheDesktopHint()
    {
        QFETCH(QByteArray, session);
        QFETCH(QString, reason);
        QFETCH(bool, hint);
        TestEnvironment env;
        const QByteArray saved = qgetenv("XDG_SESSION_TYPE");
        // The session type must be set before the hot key is constructed and is put back straight
        // afterwards, before a failing check can leave the function. The reason and the hint are
        // therefore read under the restored value and must rest on what the hot key found at
        // construction.
        qputenv("XDG_SESSION_TYPE", session);
        // The row without a session type names a display on which no server is expected to answer.
        // The Wayland row names none, since its reason comes from the session type.
        GlobalHotKey hotKey(kName, kDefault, session.isEmpty() ? QStringLiteral(":249") : QString());
        qputenv("XDG_SESSION_TYPE", saved);
        GeneralSettingsViewModel model(&hotKey, nullptr);
        QCOMPARE(model.hotKeyReason(), reason);
        QCOMPARE(model.desktopShortcutHint().contains(QStringLiteral("kestrune")), hint);
    }

    void launchAtLoginFollowsTheEntry()
    {
        TestEnvironment env;
        GeneralSettingsViewModel model(nullptr, nullptr);
        model.appeared();
        QVERIFY(!model.launchAtLogin());
        model.setLaunchAtLogin(true);
        QVERIFY(model.launchAtLogin());
        QVERIFY(model.launchAtLoginError().isEmpty());
        QCOMPARE(Autostart::status(), Autostart::Status::Enabled);

        // A second model shares nothing with the first, so seeing the switch on here means that
        // `appeared` read it from the login entry. Switching off removes the entry file; it does
        // not leave one marked as disabled.
        GeneralSettingsViewModel reopened(nullptr, nullptr);
        reopened.appeared();
        QVERIFY(reopened.launchAtLogin());
        reopened.setLaunchAtLogin(false);
        QVERIFY(!QFile::exists(Autostart::entryPath()));
    }

    void aFailedLoginChangeReturnsTheSwitchWithItsReason()
    {
        TestEnvironment env;
        // Something that is not a folder where the entries go.
        QFile blocker(env.root() + QStringLiteral("/config/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        GeneralSettingsViewModel model(nullptr, nullptr);
        QSignalSpy spy(&model, &GeneralSettingsViewModel::launchAtLoginChanged);
        model.setLaunchAtLogin(true);
        QVERIFY(!model.launchAtLogin());
        QVERIFY(model.launchAtLoginError().contains(blocker.fileName()));
        QCOMPARE(spy.count(), 1); // the switch hears that it goes back
    }

    void replayTutorialOnlyAsksForTheTour()
    {
        TestEnvironment env;
        UserSettings::instance().setValue(SettingsKeys::tutorialCompleted, true);
        UserSettings::instance().setValue(SettingsKeys::tutorialCurrentStep, 2);
        QStringList posted;
        QObject context;
        // Observes every known name, so the comparison below also fails if anything besides the
        // tutorial request is posted.
        for (const QString &name : NotificationCenter::names())
            NotificationCenter::defaultCenter().addObserver(
                name, &context, [&posted](const Notification &n) { posted << n.name; });
        // Attached after the two writes above, which would otherwise be counted as changes.
        QSignalSpy changes(&UserSettings::instance(), &UserSettings::changed);
        // The model is a temporary and is gone after this statement. The list is compared with no
        // event loop in between, so the request must be posted during the call.
        GeneralSettingsViewModel(nullptr, nullptr).replayTutorial();
        QCOMPARE(posted, QStringList {NotificationCenter::showTutorial});
        QCOMPARE(changes.count(), 0);
        QVERIFY(UserSettings::instance().boolean(SettingsKeys::tutorialCompleted, false));
    }

    void versionAndBuild()
    {
        QCOMPARE(GeneralSettingsViewModel::versionText(), QStringLiteral(KESTRUNE_VERSION));
        QVERIFY(!GeneralSettingsViewModel::buildText().isEmpty());
    }
};

// Starts a GUI application if the GUI module is in use, otherwise a core one. The moc include
// below is needed because the `Q_OBJECT` class is defined in a .cpp file.
QTEST_MAIN(TestGeneralSettingsViewModel)
#include "tst_GeneralSettingsViewModel.moc"
