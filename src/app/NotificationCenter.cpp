/*
 * Delivers named messages between parts of the application that do not know one another. Observers
 * register in a table keyed by id; post() picks the matching ids, runs direct handlers on the
 * spot, queues the others on the event loop, and finally emits a signal for QML. Handlers are
 * looked up by id again just before they run, so one removed in the meantime is not called. C++
 * and QML share one instance through defaultCenter() and create().
 */
#include "app/NotificationCenter.h"

#include <QQmlEngine>

namespace kestrune {

const QString NotificationCenter::openCommandPalette = QStringLiteral("openCommandPalette");
const QString NotificationCenter::openActivity = QStringLiteral("openActivity");
const QString NotificationCenter::prefillChat = QStringLiteral("prefillChat");
const QString NotificationCenter::chatPinChanged = QStringLiteral("chatPinChanged");
const QString NotificationCenter::onboardingComplete = QStringLiteral("onboardingComplete");
const QString NotificationCenter::openScheduledTasks = QStringLiteral("openScheduledTasks");
const QString NotificationCenter::openDiagnosticCentre = QStringLiteral("openDiagnosticCentre");
const QString NotificationCenter::sessionTitleChanged = QStringLiteral("sessionTitleChanged");
const QString NotificationCenter::tutorialComplete = QStringLiteral("tutorialComplete");
const QString NotificationCenter::showTutorial = QStringLiteral("showTutorial");
const QString NotificationCenter::applicationWillTerminate = QStringLiteral("applicationWillTerminate");

namespace {

// An absent key yields an invalid QVariant, whose type matches nothing, so it reads as missing
// just like a wrong type.
template <typename T> std::optional<T> typed(const QVariant &value)
{
    // Exact type only: QVariant would happily turn the text "true" into a Bool.
    if (value.metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return value.value<T>();
}

} // namespace

std::optional<ConversationSession> Notification::sessionObject() const
{
    return typed<ConversationSession>(object);
}

std::optional<QString> Notification::textObject() const
{
    return typed<QString>(object);
}

std::optional<bool> Notification::boolEntry(const QString &key) const
{
    // The integer 1 reads as missing here, not as true.
    return typed<bool>(userInfo.value(key));
}

std::optional<QString> Notification::textEntry(const QString &key) const
{
    return typed<QString>(userInfo.value(key));
}

std::optional<QUuid> Notification::uuidEntry(const QString &key) const
{
    // A UUID posted as text reads as missing; the sender has to put in a QUuid.
    return typed<QUuid>(userInfo.value(key));
}

QStringList NotificationCenter::names()
{
    // Kept by hand: a newly added name has to be entered here as well.
    return {openCommandPalette, openActivity, prefillChat, chatPinChanged, onboardingComplete, openScheduledTasks,
        openDiagnosticCentre, sessionTitleChanged, tutorialComplete, showTutorial, applicationWillTerminate};
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may still post while the process winds down.
    static NotificationCenter *center = new NotificationCenter(nullptr);
    return *center;
}

NotificationCenter *NotificationCenter::create(QQmlEngine *, QJSEngine *)
{
    NotificationCenter *center = &defaultCenter();
    // Without this the QML engine would take ownership of the singleton and delete it along with
    // itself, while C++ code still uses the same object.
    QQmlEngine::setObjectOwnership(center, QQmlEngine::CppOwnership);
    return center;
}

NotificationCenter::NotificationCenter(QObject *parent)
    : QObject(parent)
{
}

int NotificationCenter::addObserver(const QString &name, QObject *context, Handler handler, Delivery delivery)
{
    // Ids only count up and are not reused, so a queued delivery for a removed observer cannot
    // reach a later one. Without a context, the registration lasts until removeObserver().
    const int id = m_nextId++;
    m_observers.insert(id, Observer {name, context, std::move(handler), delivery});
    // The center as its own context lives exactly as long as its table: its destroyed signal
    // comes after the table is gone, so it is not watched.
    if (context && context != this)
        connect(context, &QObject::destroyed, this, [this, id] { m_observers.remove(id); });
    return id;
}

void NotificationCenter::removeObserver(int id)
{
    // An unknown or already removed id is ignored.
    m_observers.remove(id);
}

void NotificationCenter::post(const QString &name, const QVariant &object, const QVariantMap &userInfo)
{
    const Notification notification {name, object, userInfo};
    // A handler may add or remove observers: walk a copy of the ids that match now.
    QList<int> matching;
    // The map is walked in ascending id order. If 1, 3 and 4 match and handler 1 removes 3, then 3
    // is skipped below and 4 still runs; an observer added by a handler waits for the next post.
    for (auto it = m_observers.cbegin(); it != m_observers.cend(); ++it) {
        if (it->name == name)
            matching.append(it.key());
    }
    for (int id : matching) {
        auto it = m_observers.constFind(id);
        if (it == m_observers.cend())
            continue;
        if (it->delivery == Delivery::Direct) {
            // Copied first, because a handler that removes its own registration would otherwise
            // destroy the function it is running in.
            Handler handler = it->handler;
            handler(notification);
            continue;
        }
        // Queued on the context, so Qt drops the call if the context is destroyed before delivery.
        // Without one, the center itself is the target.
        QObject *target = it->context ? it->context.data() : this;
        QMetaObject::invokeMethod(
            target,
            [center = QPointer<NotificationCenter>(this), id, notification] {
                // The context may outlive this center, so the center is held weakly. The
                // notification is captured by value, since the arguments of post() may be gone by
                // then.
                if (!center)
                    return;
                auto observer = center->m_observers.constFind(id);
                if (observer == center->m_observers.cend())
                    return; // removed after the post
                Handler handler = observer->handler;
                handler(notification);
            },
            Qt::QueuedConnection);
    }
    // Emitted even when no observer matched, after the direct handlers have run but before the
    // queued ones.
    Q_EMIT notified(name, object, userInfo);
}

} // namespace kestrune
