/*
 * Grabs one key combination on the X root window and emits activated() when the key is released.
 * Changes to the shortcut or to suspension go through apply(), which drops the old grab, reads the
 * setting, grabs the new key and records the outcome with setState(). Key events arrive through a
 * socket notifier that calls readEvents(). All of this needs m_x11, which stays null when no
 * display could be used and becomes null when the connection is lost; the methods then do nothing
 * with X.
 */
#include "platform/GlobalHotKey.h"

#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"

#include <QHash>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a structure member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <utility>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("HotKey");

// The lock modifiers the user may have on: the grab is made with each combination of them.
constexpr quint16 kNumLock = XCB_MOD_MASK_2;
// X matches a grab's modifiers exactly, so without these variants the shortcut would fail while
// Caps Lock or Num Lock is on. Ctrl (4) is grabbed as 4, 6, 20 and 22.
constexpr quint16 kLockVariants[] = {0, XCB_MOD_MASK_LOCK, kNumLock, XCB_MOD_MASK_LOCK | kNumLock};

// Gives the X keysym for a key's name in any case, or nothing for a name it does not know.
std::optional<quint32> keysymFor(const QString &key)
{
    static const QHash<QString, quint32> named {{QStringLiteral("space"), 0x20}, {QStringLiteral("return"), 0xff0d},
        {QStringLiteral("enter"), 0xff0d}, {QStringLiteral("tab"), 0xff09}, {QStringLiteral("escape"), 0xff1b},
        {QStringLiteral("esc"), 0xff1b}, {QStringLiteral("backspace"), 0xff08}, {QStringLiteral("home"), 0xff50},
        {QStringLiteral("end"), 0xff57}, {QStringLiteral("insert"), 0xff63}, {QStringLiteral("delete"), 0xffff}};
    const QString lower = key.toLower();
    if (auto it = named.find(lower); it != named.end())
        return *it;
    // For these characters the keysym equals the character code. A lone "f" is caught here, before
    // the function keys.
    if (lower.size() == 1 && ((lower[0] >= u'a' && lower[0] <= u'z') || (lower[0] >= u'0' && lower[0] <= u'9')))
        return quint32(lower[0].unicode());
    // F1 to F24 have consecutive keysyms: f5 gives 0xffbe + 4 = 0xffc2. f0, f25 and words such as
    // "foo" fall through to nothing.
    if (lower.startsWith(u'f')) {
        bool ok = false;
        const int number = lower.mid(1).toInt(&ok);
        if (ok && number >= 1 && number <= 24)
            return 0xffbe + quint32(number - 1);
    }
    return std::nullopt;
}

} // namespace

const QString GlobalHotKey::waylandReason = QStringLiteral("Global shortcuts are not available on Wayland.");

// Owns the connection and what hangs on it, so that dropping this one object releases everything,
// also on an early return from the constructor.
struct GlobalHotKey::X11 {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t *symbols = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    bool detectableRepeat = false;
    // What was last grabbed. ungrab() needs these values, since the setting may already name
    // another key by then.
    xcb_keycode_t keycode = 0;
    quint16 modifiers = 0;
    bool grabbed = false;
    // The grabbed key is down: a release counts only after a press seen under the same grab.
    bool pressed = false;

    ~X11()
    {
        // The notifier goes before the disconnect, which closes the descriptor it watches.
        notifier.reset();
        if (symbols)
            xcb_key_symbols_free(symbols);
        if (connection)
            xcb_disconnect(connection);
    }
};

GlobalHotKey::GlobalHotKey(QString name, QString defaultShortcut, QString display, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_default(std::move(defaultShortcut))
    , m_display(std::move(display))
{
    // Under Wayland an X grab sees keys only while an X11 window has the focus.
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // A display named by the caller is used even in a Wayland session.
    if (wayland && m_display.isEmpty()) {
        setState(State::Unavailable, waylandReason);
        return;
    }
    const QByteArray displayName = m_display.toLocal8Bit();
    auto x11 = std::make_unique<X11>();
    int screenNumber = 0;
    x11->connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    // xcb_connect() returns an object even when it fails, so the error is asked for here, and the
    // connection is still released by X11's destructor.
    if (xcb_connection_has_error(x11->connection)) {
        setState(State::Unavailable, QStringLiteral("Global shortcuts need an X11 display."));
        return;
    }
    // The connection reports the default screen by number, and the setup offers only an iterator,
    // hence the walk to it.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x11->connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    x11->root = screens.data->root;
    x11->symbols = xcb_key_symbols_alloc(x11->connection);

    // With detectable auto-repeat a held key sends presses and one release; without it, it
    // sends press/release pairs, which readEvents() tells apart by their equal times.
    xcb_xkb_use_extension_reply_t *xkb = xcb_xkb_use_extension_reply(
        x11->connection, xcb_xkb_use_extension(x11->connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    if (xkb && xkb->supported) {
        const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        xcb_xkb_per_client_flags_reply_t *flags = xcb_xkb_per_client_flags_reply(x11->connection,
            xcb_xkb_per_client_flags(x11->connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
        // The reply's value says whether the flag really took effect; having asked for it is not
        // enough.
        x11->detectableRepeat = flags && (flags->value & flag);
        std::free(flags);
    }
    std::free(xkb);

    x11->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x11->connection), QSocketNotifier::Read);
    connect(x11->notifier.get(), &QSocketNotifier::activated, this, &GlobalHotKey::readEvents);
    // Handed over before apply(), which returns at once while m_x11 is null.
    m_x11 = std::move(x11);
    apply();
}

GlobalHotKey::~GlobalHotKey()
{
    ungrab();
}

QString GlobalHotKey::shortcut() const
{
    const QString key = QStringLiteral("globalShortcut.") + m_name;
    // A key that is not stored means the default, while a stored empty text means that the user
    // wants no shortcut.
    if (!UserSettings::instance().contains(key))
        return m_default;
    return UserSettings::instance().string(key);
}

// True means the text was understood and stored, not that the key was obtained: the state tells
// that. A refused text leaves the setting and the grab as they were.
bool GlobalHotKey::setShortcut(const QString &shortcut)
{
    if (!parse(shortcut))
        return false;
    UserSettings::instance().setValue(QStringLiteral("globalShortcut.") + m_name, shortcut);
    apply();
    return true;
}

// Stores an empty text rather than removing the key, which would bring the default back.
void GlobalHotKey::clear()
{
    UserSettings::instance().setValue(QStringLiteral("globalShortcut.") + m_name, QString());
    apply();
}

void GlobalHotKey::resetToDefault()
{
    UserSettings::instance().remove(QStringLiteral("globalShortcut.") + m_name);
    apply();
}

// The setting is untouched, so ending the suspension grabs the same shortcut again.
void GlobalHotKey::setSuspended(bool suspended)
{
    if (m_suspended == suspended)
        return;
    m_suspended = suspended;
    apply();
}

// The last part is the key and those before it are modifiers, in any order: "Ctrl+Shift+K" gives
// modifiers 4 | 1 = 5 and keysym 0x6b. "Ctrl+" and an unknown modifier give nothing, while a key
// without modifiers is accepted.
std::optional<GlobalHotKey::Keys> GlobalHotKey::parse(const QString &shortcut)
{
    const QStringList parts = shortcut.split(u'+');
    if (parts.size() < 1 || parts.last().trimmed().isEmpty())
        return std::nullopt;
    Keys keys;
    for (int i = 0; i < parts.size() - 1; ++i) {
        const QString modifier = parts[i].trimmed().toLower();
        if (modifier == QLatin1String("ctrl") || modifier == QLatin1String("control"))
            keys.modifiers |= XCB_MOD_MASK_CONTROL;
        else if (modifier == QLatin1String("alt"))
            keys.modifiers |= XCB_MOD_MASK_1;
        else if (modifier == QLatin1String("shift"))
            keys.modifiers |= XCB_MOD_MASK_SHIFT;
        else if (modifier == QLatin1String("super") || modifier == QLatin1String("meta"))
            keys.modifiers |= XCB_MOD_MASK_4;
        else
            return std::nullopt;
    }
    const std::optional<quint32> keysym = keysymFor(parts.last().trimmed());
    if (!keysym)
        return std::nullopt;
    keys.keysym = *keysym;
    return keys;
}

void GlobalHotKey::apply()
{
    if (!m_x11)
        return;
    // The old grab goes first, because the key code and modifiers it was made with are overwritten
    // below.
    ungrab();
    const QString text = shortcut();
    if (text.isEmpty() || m_suspended) {
        setState(State::Off, text.isEmpty() ? QStringLiteral("No shortcut is set.") : QStringLiteral("Recording."));
        return;
    }
    const std::optional<Keys> keys = parse(text);
    // Stored text is parsed again here, and a text that does not parse ends like a key this
    // keyboard lacks. The list of codes belongs to the caller, so it is freed on both paths.
    xcb_keycode_t *codes = keys ? xcb_key_symbols_get_keycode(m_x11->symbols, keys->keysym) : nullptr;
    if (!codes || codes[0] == XCB_NO_SYMBOL) {
        std::free(codes);
        setState(State::Off, text + QStringLiteral(" names no key of this keyboard."));
        return;
    }
    m_x11->keycode = codes[0];
    m_x11->modifiers = keys->modifiers;
    std::free(codes);

    bool taken = false;
    for (quint16 locks : kLockVariants) {
        // A checked request, so that the refusal comes back from xcb_request_check() below instead
        // of turning up among the events in readEvents().
        xcb_void_cookie_t cookie = xcb_grab_key_checked(m_x11->connection, 1, m_x11->root, m_x11->modifiers | locks,
            m_x11->keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(m_x11->connection, cookie)) {
            taken = taken || error->error_code == XCB_ACCESS;
            std::free(error);
        }
    }
    // Set before the test for a taken key, because ungrab() does nothing without it and some of
    // the variants may have been granted.
    m_x11->grabbed = true;
    xcb_flush(m_x11->connection);
    // One refused variant gives up all of them; otherwise the shortcut would work or not depending
    // on the lock keys.
    if (taken) {
        ungrab();
        const QString reason = text + QStringLiteral(" is in use by another application.");
        DiagnosticLogger::warn(kCategory, reason);
        setState(State::Taken, reason);
        return;
    }
    setState(State::Active, {});
}

void GlobalHotKey::ungrab()
{
    if (!m_x11 || !m_x11->grabbed)
        return;
    for (quint16 locks : kLockVariants)
        xcb_ungrab_key(m_x11->connection, m_x11->keycode, m_x11->root, m_x11->modifiers | locks);
    xcb_flush(m_x11->connection);
    m_x11->grabbed = false;
    // A key held down during the change must not activate the new grab when it is let go.
    m_x11->pressed = false;
}

// Drains the queue: one wake-up of the notifier can stand for several events.
void GlobalHotKey::readEvents()
{
    if (!m_x11)
        return;
    xcb_generic_event_t *pending = nullptr; // read ahead while looking for a repeat
    while (xcb_generic_event_t *event
        = pending ? std::exchange(pending, nullptr) : xcb_poll_for_event(m_x11->connection)) {
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
            if (press->detail == m_x11->keycode)
                m_x11->pressed = true;
        } else if (type == XCB_KEY_RELEASE) {
            auto *release = reinterpret_cast<xcb_key_release_event_t *>(event);
            // The modifiers may be up already: the grabbed key code alone decides.
            if (release->detail == m_x11->keycode && m_x11->pressed) {
                bool repeat = false;
                // Without detectable auto-repeat a held key looks like release, press, release,
                // press. A release at time 5000 followed by a press of the same key at 5000 is a
                // repeat; a press at 5120 is a new one.
                if (!m_x11->detectableRepeat) {
                    // Looks only at events already read from the connection, so it never waits for
                    // a press that may not come.
                    xcb_generic_event_t *next = xcb_poll_for_queued_event(m_x11->connection);
                    if (next && (next->response_type & 0x7f) == XCB_KEY_PRESS) {
                        auto *press = reinterpret_cast<xcb_key_press_event_t *>(next);
                        repeat = press->detail == release->detail && press->time == release->time;
                    }
                    // The press of a repeat is swallowed with its release, and the key stays
                    // marked as down. Any other event must not be lost, so the loop takes it up
                    // next.
                    if (repeat)
                        std::free(next);
                    else
                        pending = next;
                }
                if (!repeat) {
                    m_x11->pressed = false;
                    if (m_state == State::Active)
                        Q_EMIT activated();
                }
            }
        }
        // Events of every type are freed here, including those the loop ignores; a read-ahead
        // event gets here on its own turn.
        std::free(event);
    }
    // Polling returns null both when the queue is empty and when the connection is broken, so the
    // two are told apart after the loop.
    if (xcb_connection_has_error(m_x11->connection)) {
        m_x11.reset();
        setState(State::Unavailable, QStringLiteral("The connection to the X display was lost."));
    }
}

void GlobalHotKey::setState(State state, const QString &reason)
{
    // Settling again on the same state and reason emits nothing, so stateChanged() always stands
    // for a real difference. The state Off with a new reason does count as one.
    if (m_state == state && m_reason == reason)
        return;
    m_state = state;
    m_reason = reason;
    Q_EMIT stateChanged();
}

} // namespace kestrune
