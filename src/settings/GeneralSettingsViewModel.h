#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrune {

class GlobalHotKey;

// The General pane: the global shortcut's recorder, start at login, the tour and the version.
// The hints and tooltips switches are bound settings of the view. Main thread.
class GeneralSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    // Why the last change of the login entry failed; empty after a success.
    Q_PROPERTY(QString launchAtLoginError READ launchAtLoginError NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool hotKeyAvailable READ hotKeyAvailable CONSTANT)
    // The shortcut as stored ("Ctrl+Alt+Space"); empty when the user chose none.
    Q_PROPERTY(QString shortcut READ shortcut NOTIFY hotKeyChanged)
    // Why the shortcut does not work right now; empty while it does.
    Q_PROPERTY(QString hotKeyReason READ hotKeyReason NOTIFY hotKeyChanged)
    // Where the desktop cannot grab keys for us: how to get the same from the desktop itself.
    Q_PROPERTY(QString desktopShortcutHint READ desktopShortcutHint NOTIFY hotKeyChanged)
    Q_PROPERTY(bool recording READ isRecording NOTIFY recordingChanged)
    Q_PROPERTY(QString recorderMessage READ recorderMessage NOTIFY recordingChanged)
    // The message says why the last keys were refused.
    Q_PROPERTY(bool recorderRefused READ recorderRefused NOTIFY recordingChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString buildText READ buildText CONSTANT)

public:
    static const QString shortcutRule;
    static const QString unusableKey;

    // Over the application's hot key (setSharedHotKey), if any.
    explicit GeneralSettingsViewModel(QObject *parent = nullptr);
    GeneralSettingsViewModel(GlobalHotKey *hotKey, QObject *parent);
    ~GeneralSettingsViewModel() override;

    // The hot key the application registered at launch; panes made later record for it.
    static void setSharedHotKey(GlobalHotKey *hotKey);

    bool launchAtLogin() const { return m_launchAtLogin; }
    QString launchAtLoginError() const { return m_launchAtLoginError; }
    bool hotKeyAvailable() const { return !m_hotKey.isNull(); }
    QString shortcut() const;
    QString hotKeyReason() const;
    QString desktopShortcutHint() const;
    bool isRecording() const { return m_recording; }
    QString recorderMessage() const { return m_recorderMessage; }
    bool recorderRefused() const { return m_recorderRefused; }
    static QString versionText();
    static QString buildText();

    // The text GlobalHotKey takes for a key pressed with `modifiers`, or nothing when that
    // press cannot be a global shortcut: a modifier alone, a key the facility cannot grab, or
    // no Ctrl, Alt or Super with a key other than F1 to F24.
    static std::optional<QString> shortcutText(int key, Qt::KeyboardModifiers modifiers);

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    // Reads whether the login entry is in place.
    Q_INVOKABLE void refreshLaunchAtLogin();
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    // The shortcut does not fire while a new one is recorded.
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void cancelRecording();
    // A key pressed while recording: Escape cancels, a modifier alone waits for the key, a
    // usable shortcut is stored and handed to the hot key; true when recording ended.
    Q_INVOKABLE bool recordKey(int key, int modifiers);
    Q_INVOKABLE void clearShortcut();
    Q_INVOKABLE void replayTutorial();

Q_SIGNALS:
    void launchAtLoginChanged();
    void hotKeyChanged();
    void recordingChanged();

private:
    void stopRecording(const QString &message);

    QPointer<GlobalHotKey> m_hotKey;
    bool m_launchAtLogin = false;
    QString m_launchAtLoginError;
    bool m_recording = false;
    QString m_recorderMessage;
    bool m_recorderRefused = false;
};

} // namespace kestrune
