/*
 * Records a new global shortcut from key presses, switches start at login on and off, and supplies
 * the version strings. startRecording() suspends the hot key so that its present combination can
 * be typed, recordKey() turns each press into text through shortcutText() and hands a usable one
 * over, and stopRecording() lifts the suspension again. m_recording links these steps: key presses
 * count only while it is set, and it also hides the hot key's own reason. Without a hot key,
 * recording never starts.
 */
#include "settings/GeneralSettingsViewModel.h"

#include "app/NotificationCenter.h"
#include "platform/Autostart.h"
#include "platform/GlobalHotKey.h"

#include <QHash>

#ifndef KESTRUNE_BUILD_NUMBER
#define KESTRUNE_BUILD_NUMBER "1"
#endif

namespace kestrune {

namespace {

// A QPointer, so a pane made after the hot key was destroyed gets null and not a dangling pointer.
QPointer<GlobalHotKey> g_sharedHotKey;

// Keys other than letters and digits, by the names GlobalHotKey reads.
const QHash<int, QString> &namedKeys()
{
    // Both Enter keys give "Return", so the one on the keypad records the same shortcut as the
    // main one.
    static const QHash<int, QString> keys {{Qt::Key_Space, QStringLiteral("Space")},
        {Qt::Key_Return, QStringLiteral("Return")}, {Qt::Key_Enter, QStringLiteral("Return")},
        {Qt::Key_Tab, QStringLiteral("Tab")}, {Qt::Key_Backspace, QStringLiteral("Backspace")},
        {Qt::Key_Home, QStringLiteral("Home")}, {Qt::Key_End, QStringLiteral("End")},
        {Qt::Key_Insert, QStringLiteral("Insert")}, {Qt::Key_Delete, QStringLiteral("Delete")}};
    return keys;
}

// recordKey() passes over these without a message: on the way to Ctrl+K the press of Ctrl arrives
// first and must not be shown as a refusal.
bool isModifierKey(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr || key == Qt::Key_Hyper_L
        || key == Qt::Key_Hyper_R || key == Qt::Key_CapsLock || key == Qt::Key_NumLock;
}

} // namespace

const QString GeneralSettingsViewModel::shortcutRule
    = QStringLiteral("Use Ctrl, Alt or Super with a key, or a function key.");
const QString GeneralSettingsViewModel::unusableKey = QStringLiteral("That key cannot be used for a global shortcut.");

// The shared hot key is read once, here: a later setSharedHotKey() does not reach a pane that
// already exists.
GeneralSettingsViewModel::GeneralSettingsViewModel(QObject *parent)
    : GeneralSettingsViewModel(g_sharedHotKey.data(), parent)
{
}

GeneralSettingsViewModel::GeneralSettingsViewModel(GlobalHotKey *hotKey, QObject *parent)
    : QObject(parent)
    , m_hotKey(hotKey)
{
    // Passes the signal on, so shortcut, hotKeyReason and desktopShortcutHint are read again
    // whenever the hot key changes state.
    if (m_hotKey)
        connect(m_hotKey, &GlobalHotKey::stateChanged, this, &GeneralSettingsViewModel::hotKeyChanged);
}

GeneralSettingsViewModel::~GeneralSettingsViewModel()
{
    // A pane closed mid-recording must not leave the shortcut switched off.
    if (m_recording && m_hotKey)
        m_hotKey->setSuspended(false);
}

void GeneralSettingsViewModel::setSharedHotKey(GlobalHotKey *hotKey)
{
    g_sharedHotKey = hotKey;
}

QString GeneralSettingsViewModel::shortcut() const
{
    return m_hotKey ? m_hotKey->shortcut() : QString();
}

QString GeneralSettingsViewModel::hotKeyReason() const
{
    if (!m_hotKey)
        return QStringLiteral("Global shortcuts are not available.");
    // While recording the facility says so itself; that is not a fault to show.
    if (m_recording || m_hotKey->state() == GlobalHotKey::State::Active)
        return {};
    return m_hotKey->reason();
}

QString GeneralSettingsViewModel::desktopShortcutHint() const
{
    // Goes by the reason itself, not the state: a hot key that is inactive for another cause gets
    // no hint.
    if (!m_hotKey || m_hotKey->reason() != GlobalHotKey::waylandReason)
        return {};
    return QStringLiteral("Instead, add a shortcut in your desktop's keyboard settings that runs the command "
                          "kestrune: it opens a chat window.");
}

QString GeneralSettingsViewModel::versionText()
{
    // The macro must be a string literal; the fallback covers one defined as "".
    const QString version = QStringLiteral(KESTRUNE_VERSION);
    return version.isEmpty() ? QStringLiteral("0.1.0") : version;
}

QString GeneralSettingsViewModel::buildText()
{
    const QString build = QStringLiteral(KESTRUNE_BUILD_NUMBER);
    return build.isEmpty() ? QStringLiteral("1") : build;
}

std::optional<QString> GeneralSettingsViewModel::shortcutText(int key, Qt::KeyboardModifiers modifiers)
{
    QString name;
    bool functionKey = false;
    // Qt's codes for A to Z and 0 to 9 equal the character codes of the capitals and digits, so
    // the code is the name: Key_K gives "K", with or without Shift.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        name = QChar(key);
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
        name = QChar(key);
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        // The F key codes are consecutive: for F5 the difference is 4, plus 1 gives "F5".
        name = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
        functionKey = true;
    } else
        name = namedKeys().value(key);
    if (name.isEmpty())
        return std::nullopt;
    // Shift does not count here, as Shift+A is ordinary typing: it is refused, while F5 and
    // Shift+F5 pass.
    if (!functionKey && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return std::nullopt;
    // The order is fixed, so one combination has one spelling however it was pressed: Super, Ctrl
    // and K give "Ctrl+Super+K".
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("Super");
    parts << name;
    return parts.join(u'+');
}

void GeneralSettingsViewModel::appeared()
{
    refreshLaunchAtLogin();
}

void GeneralSettingsViewModel::disappeared()
{
    if (m_recording)
        stopRecording({});
}

void GeneralSettingsViewModel::refreshLaunchAtLogin()
{
    const bool enabled = Autostart::isEnabled();
    if (enabled == m_launchAtLogin)
        return;
    m_launchAtLogin = enabled;
    Q_EMIT launchAtLoginChanged();
}

void GeneralSettingsViewModel::setLaunchAtLogin(bool enabled)
{
    try {
        // Either call may throw, so the new value is taken over only after it has returned.
        if (enabled)
            Autostart::enable();
        else
            Autostart::disable();
        m_launchAtLogin = enabled;
        m_launchAtLoginError.clear();
    } catch (const AutostartError &error) {
        // The switch goes back to where it was, with the reason under it.
        m_launchAtLogin = !enabled;
        m_launchAtLoginError = error.message();
    }
    // Sent after a failure too, even if the value ends as it began: the control may already show
    // the new position and has to read the old one back.
    Q_EMIT launchAtLoginChanged();
}

void GeneralSettingsViewModel::startRecording()
{
    if (!m_hotKey || m_recording)
        return;
    m_recording = true;
    m_recorderMessage = QStringLiteral("Type the new shortcut; Escape cancels.");
    m_recorderRefused = false;
    // m_recording is already set, so a state change signalled from this call finds hotKeyReason()
    // empty.
    m_hotKey->setSuspended(true);
    Q_EMIT recordingChanged();
    // hotKeyReason depends on m_recording as well, so its readers are told here whether or not the
    // hot key signals.
    Q_EMIT hotKeyChanged();
}

void GeneralSettingsViewModel::cancelRecording()
{
    if (m_recording)
        stopRecording({});
}

bool GeneralSettingsViewModel::recordKey(int key, int modifiers)
{
    if (!m_recording)
        return false;
    if (key == Qt::Key_Escape) {
        stopRecording({});
        return true;
    }
    if (isModifierKey(key))
        return false;
    const Qt::KeyboardModifiers mods(modifiers);
    const std::optional<QString> text = shortcutText(key, mods);
    if (!text) {
        // Tries the same key with Ctrl to tell the two refusals apart: Shift+A fails but Ctrl+A
        // works, so the rule is shown; a key without a name fails both times and is called
        // unusable.
        const bool keyKnown = shortcutText(key, Qt::ControlModifier).has_value();
        m_recorderMessage = keyKnown ? shortcutRule : unusableKey;
        m_recorderRefused = true;
        Q_EMIT recordingChanged();
        // Recording goes on after a refusal, with the hot key still suspended, so the next press
        // is another try.
        return false;
    }
    // Set before stopRecording() resumes the hot key, so that the old shortcut is not brought back
    // in between.
    m_hotKey->setShortcut(*text);
    stopRecording({});
    return true;
}

void GeneralSettingsViewModel::clearShortcut()
{
    if (m_recording)
        stopRecording({});
    if (m_hotKey)
        m_hotKey->clear();
    Q_EMIT hotKeyChanged();
}

void GeneralSettingsViewModel::replayTutorial()
{
    NotificationCenter::defaultCenter().post(NotificationCenter::showTutorial);
}

void GeneralSettingsViewModel::stopRecording(const QString &message)
{
    // Cleared before the hot key resumes, so a reason signalled by resuming is shown and not held
    // back as during recording.
    m_recording = false;
    m_recorderMessage = message;
    m_recorderRefused = false;
    if (m_hotKey)
        m_hotKey->setSuspended(false);
    Q_EMIT recordingChanged();
    Q_EMIT hotKeyChanged();
}

} // namespace kestrune
