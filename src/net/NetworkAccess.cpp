#include "net/NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

namespace kestrune::NetworkAccess {

QNetworkAccessManager *shared()
{
    static QPointer<QNetworkAccessManager> manager;
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
        "NetworkAccess::shared", "the shared HTTP client belongs to the main thread");
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

} // namespace kestrune::NetworkAccess
