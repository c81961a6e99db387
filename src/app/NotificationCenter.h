#pragma once

#include "core/ConversationSession.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// One notification as it travels: a name, an optional object and named entries.
struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;

    // Typed reads: a value of any other type reads as missing.
    std::optional<ConversationSession> sessionObject() const;
    std::optional<QString> textObject() const;
    std::optional<bool> boolEntry(const QString &key) const;
    std::optional<QString> textEntry(const QString &key) const;
    std::optional<QUuid> uuidEntry(const QString &key) const;
};

// The application-wide notifications through which windows ask for one another without
// holding references. Main thread only. Direct observers run inside post(), in registration
// order; queued observers run after post() has returned, in the order of the posts. QML posts
// with post() and observes the notified() signal, which is emitted inside post().
class NotificationCenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The names; each string equals its constant's name.
    static const QString openCommandPalette;
    static const QString openActivity;
    static const QString prefillChat;
    static const QString chatPinChanged;
    static const QString onboardingComplete;
    static const QString openScheduledTasks;
    static const QString openDiagnosticCentre;
    static const QString sessionTitleChanged;
    static const QString tutorialComplete;
    static const QString showTutorial;
    // The application quits: posted before anything is stopped or closed, so that work still
    // under way (a streaming chat) can be saved while the database is open.
    static const QString applicationWillTerminate;
    static QStringList names();

    enum class Delivery { Direct, Queued };
    using Handler = std::function<void(const Notification &)>;

    static NotificationCenter &defaultCenter();
    static NotificationCenter *create(QQmlEngine *, QJSEngine *);

    // No default argument: QML 6.4 would default-construct a second instance instead of create().
    explicit NotificationCenter(QObject *parent);

    // Registers `handler` for `name` until removeObserver() or until `context` is destroyed.
    // Returns the registration's id.
    int addObserver(const QString &name, QObject *context, Handler handler, Delivery delivery = Delivery::Direct);
    void removeObserver(int id);

    Q_INVOKABLE void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});

Q_SIGNALS:
    void notified(const QString &name, const QVariant &object, const QVariantMap &userInfo);

private:
    struct Observer {
        QString name;
        QPointer<QObject> context;
        Handler handler;
        Delivery delivery;
    };
    QMap<int, Observer> m_observers; // by id, so registration order is the key order
    int m_nextId = 1;
};

} // namespace kestrune
