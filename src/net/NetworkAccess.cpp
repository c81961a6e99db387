#include "net/NetworkAccess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <memory>

#ifdef KESTRUNE_NETWORK_ACCESS_THREAD
#include <QtNetwork/private/qnetworkaccessmanager_p.h>
#endif

namespace kestrune::NetworkAccess {

namespace {

// Returns once `manager`'s HTTP thread has run everything queued there, and what that queued in
// turn (a finished request queues its own deletion), or after five seconds (Qt's own wait for
// that thread) if it is stuck. Qt 6.4 gives no public way to that thread. Qt does not export the
// private class's type information, which the check of downcasts in the sanitizer build needs.
#ifdef KESTRUNE_NETWORK_ACCESS_THREAD
__attribute__((no_sanitize("vptr")))
#endif
void drainHttpThread(QNetworkAccessManager *manager)
{
#ifdef KESTRUNE_NETWORK_ACCESS_THREAD
    QThread *thread = static_cast<QNetworkAccessManagerPrivate *>(QObjectPrivate::get(manager))->thread;
    if (!thread || !thread->isRunning())
        return;
    auto *probe = new QObject;
    probe->moveToThread(thread);
    // Shared: a round that runs after the time-out must not touch this stack.
    const auto done = std::make_shared<QSemaphore>();
    QDeadlineTimer deadline(5000);
    for (int round = 0; round < 3; ++round) {
        QMetaObject::invokeMethod(
            probe, [done] { done->release(); }, Qt::QueuedConnection);
        if (!done->tryAcquire(1, int(deadline.remainingTime())))
            break;
    }
    probe->deleteLater();
#else
    Q_UNUSED(manager);
#endif
}

} // namespace

QNetworkAccessManager *shared()
{
    static QPointer<QNetworkAccessManager> manager;
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
        "NetworkAccess::shared", "the shared HTTP client belongs to the main thread");
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        qAddPostRoutine([] { retire(manager); });
    }
    return manager;
}

void retire(QNetworkAccessManager *manager)
{
    if (!manager)
        return;
    // Deleting a reply queues its abort in the HTTP thread; the thread runs it before it stops.
    qDeleteAll(manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly));
    drainHttpThread(manager);
    delete manager;
}

} // namespace kestrune::NetworkAccess
