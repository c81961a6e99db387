/*
 * Sends notifications over D-Bus, holding them back until it is known whether the server reads
 * markup in the body. notify() sends at once when the answer is known; otherwise it queues the
 * notification and askCapabilities() starts a query unless one is running. Success and failure
 * both end in capabilitiesArrived(), which empties the queue through send(), so a failed query
 * does not leave notifications stuck.
 */
#include "platform/DesktopNotifier.h"

#include "core/DiagnosticLogger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>
#include <atomic>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("TaskScheduler");

QDBusMessage methodCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QLatin1String(DesktopNotifier::serviceName),
        QLatin1String(DesktopNotifier::objectPath), QLatin1String(DesktopNotifier::interfaceName), method);
}

// A missing notification service is worth one line per process, not one per task run.
void warnUnavailableOnce(const QString &detail)
{
    static std::atomic_bool warned {false};
    // exchange() returns the former value, so only the first caller finds false and logs.
    if (!warned.exchange(true))
        DiagnosticLogger::warn(kCategory, QStringLiteral("Desktop notifications are unavailable: ") + detail);
}

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection connection, QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
}

DesktopNotifier &DesktopNotifier::shared()
{
    // Created on first use and never deleted, so no destructor runs for it while the process is
    // shutting down.
    static DesktopNotifier *instance = new DesktopNotifier(QDBusConnection::sessionBus());
    return *instance;
}

QString DesktopNotifier::escapeMarkup(const QString &text)
{
    QString escaped = text;
    // The ampersand goes first: "a<b" becomes "a&lt;b", whereas a later pass would turn that into
    // "a&amp;lt;b".
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    const Pending notification {summary, body};
    // A known "no markup" is an answer too, so the test is for a value, not for true.
    if (m_bodyMarkup.has_value()) {
        send(notification);
        return;
    }
    // Queued before asking, because without a bus askCapabilities() empties the queue before it
    // returns.
    m_waiting.append(notification);
    askCapabilities();
}

void DesktopNotifier::askCapabilities()
{
    // One query serves all the notifications that arrive while it is under way.
    if (m_asking)
        return;
    if (!m_connection.isConnected()) {
        warnUnavailableOnce(QStringLiteral("no session bus"));
        capabilitiesArrived(std::nullopt);
        return;
    }
    m_asking = true;
    auto *watcher
        = new QDBusPendingCallWatcher(m_connection.asyncCall(methodCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        // The watcher is still emitting its signal here, so it is deleted later, from the event
        // loop.
        call->deleteLater();
        // Cleared before the result is handled, so that a notify() called from a capabilitiesKnown
        // handler can start a new query after a failure.
        m_asking = false;
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError()) {
            warnUnavailableOnce(reply.error().message());
            capabilitiesArrived(std::nullopt);
        } else {
            capabilitiesArrived(reply.value());
        }
    });
}

void DesktopNotifier::capabilitiesArrived(std::optional<QStringList> capabilities)
{
    // A failed query is asked again with the next notification: the service may start later.
    if (capabilities)
        m_bodyMarkup = capabilities->contains(QStringLiteral("body-markup"));
    // The list is emptied before sending, so nothing in it can be sent twice.
    const QList<Pending> waiting = std::exchange(m_waiting, {});
    for (const Pending &notification : waiting)
        send(notification);
    Q_EMIT capabilitiesKnown();
}

void DesktopNotifier::send(const Pending &notification)
{
    // Without a bus the notification ends here; the warning was left to askCapabilities().
    if (!m_connection.isConnected())
        return;
    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // The zero asks for a new notification rather than the replacement of an old one, and -1
    // leaves the display time to the server. While the capabilities are unknown the body goes out
    // unescaped.
    message << QStringLiteral("Kestrune") << uint(0) << QString() << notification.summary
            << (m_bodyMarkup.value_or(false) ? escapeMarkup(notification.body) : notification.body) << QStringList()
            << hints << int(-1);
    // The reply (the notification's id) is of no use to us.
    m_connection.asyncCall(message);
}

} // namespace kestrune
