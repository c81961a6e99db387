#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace kestrune {

// One named system-wide shortcut, such as `toggleCommandPalette`: a default, the user's
// choice kept in the settings under "globalShortcut.<name>" (an empty text means "no
// shortcut"), applied at once. On X11 it grabs the key on the root window through a
// connection of its own and acts when the grabbed key is released, once per press however
// long it is held. Main thread.
class GlobalHotKey : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString shortcut READ shortcut NOTIFY stateChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString reason READ reason NOTIFY stateChanged)
public:
    enum class State { Active, Off, Taken, Unavailable };
    Q_ENUM(State)

    static const QString waylandReason;

    // `display`: the X display to use; the environment's when empty.
    GlobalHotKey(QString name, QString defaultShortcut, QString display = {}, QObject *parent = nullptr);
    ~GlobalHotKey() override;

    QString name() const { return m_name; }
    QString defaultShortcut() const { return m_default; }
    // The stored choice, else the default; empty when the user chose none.
    QString shortcut() const;
    State state() const { return m_state; }
    // Why the shortcut is not active; empty while it is.
    QString reason() const { return m_reason; }

    // "Ctrl+Alt+Space" style; false (and nothing stored) for a text that names no key.
    bool setShortcut(const QString &shortcut);
    // "No shortcut", which differs from the default.
    void clear();
    void resetToDefault();
    // While the settings record a new shortcut, the old one must not fire.
    void setSuspended(bool suspended);

    struct Keys {
        quint32 keysym = 0;
        quint16 modifiers = 0; // X modifier mask
    };
    // Ctrl, Alt, Shift and Super (or Meta) joined by "+" before one key name.
    static std::optional<Keys> parse(const QString &shortcut);

Q_SIGNALS:
    void activated();
    void stateChanged();

private:
    void apply();
    void ungrab();
    void readEvents();
    void setState(State state, const QString &reason);

    QString m_name;
    QString m_default;
    QString m_display;
    State m_state = State::Off;
    QString m_reason;
    bool m_suspended = false;
    struct X11;
    std::unique_ptr<X11> m_x11;
};

} // namespace kestrune
