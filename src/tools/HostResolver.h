#pragma once

#include "core/CancellationToken.h"
#include "net/NetworkError.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>

namespace kestrune {

// Turns a host name into its addresses for the web tools' safety check. The check connects to
// an address it has vetted, so whatever the resolver answers is what the request reaches.
class HostResolver {
public:
    virtual ~HostResolver() = default;

    // Every address of `host`. Throws NetworkError when the name cannot be resolved in time,
    // and when `cancel` fires first.
    virtual QCoro::Task<QList<QHostAddress>> resolve(QString host, CancellationToken cancel) = 0;

    // The resolver the web tools use: the system's unless a test put its own in place.
    static std::shared_ptr<HostResolver> current();
    // nullptr restores the system's resolver.
    static void setCurrent(std::shared_ptr<HostResolver> resolver);

    // The error of a name that has no address.
    static NetworkError notFound();

    // The system resolver (QHostInfo), giving up after `timeout`.
    static std::shared_ptr<HostResolver> system(std::chrono::milliseconds timeout = std::chrono::seconds(10));
};

} // namespace kestrune
