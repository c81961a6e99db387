/*
 * Decides whether a web request may go to a URL, first by the scheme and host as written, then by
 * the addresses the host name resolves to. validateURL does the part that needs no network;
 * vetAddress runs it first, then resolves the name and returns one address for the caller to
 * connect to. Both rely on isBlockedAddress for the refused ranges. The only mutable state is one
 * mutex-guarded test allowance, which is consulted for resolved names alone.
 */
#include "tools/UrlSafety.h"

#include "core/Tool.h"
#include "tools/HostResolver.h"

#include <QMutex>

namespace kestrune::UrlSafety {

namespace {

struct TestAllowance {
    QMutex mutex;
    QString host;
    QHostAddress address;
};

TestAllowance &testAllowance()
{
    static TestAllowance instance;
    return instance;
}

// The stored host is already lower-cased and stripped, so `host` must come in the form bareHost
// gives or it will not match.
bool isAllowedForTesting(const QString &host, const QHostAddress &address)
{
    TestAllowance &allowance = testAllowance();
    QMutexLocker lock(&allowance.mutex);
    return !allowance.host.isEmpty() && allowance.host == host && allowance.address == address;
}

// Brings a host to the one form that the comparisons and QHostAddress expect: "[::1]" becomes
// "::1" and "LOCALHOST." becomes "localhost".
QString stripHost(QString host)
{
    host = host.toLower();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.endsWith(u'.'))
        host.chop(1);
    return host;
}

bool isBlockedIPv4(quint32 v4)
{
    const quint32 first = v4 >> 24;
    return first == 0 // "this network", including 0.0.0.0
        || first == 127 // loopback
        || first == 10 // private
        || (v4 & 0xFFF00000u) == 0xAC100000u // 172.16.0.0/12, private
        || (v4 & 0xFFFF0000u) == 0xC0A80000u // 192.168.0.0/16, private
        || (v4 & 0xFFFF0000u) == 0xA9FE0000u // 169.254.0.0/16, link-local (cloud metadata)
        || (v4 & 0xFFC00000u) == 0x64400000u // 100.64.0.0/10, shared address space
        || (first & 0xF0u) == 0xE0u // 224.0.0.0/4, multicast
        || v4 == 0xFFFFFFFFu; // broadcast
}

} // namespace

QString schemeRefusal(const QString &scheme)
{
    return QStringLiteral("URL scheme '") + scheme
        + QStringLiteral("' is not allowed. Only http and https are permitted.");
}

QString hostRefusal(const QString &host)
{
    return QStringLiteral("Fetching '") + host + QStringLiteral("' is not allowed (loopback/private address).");
}

bool isBlockedAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    // Also yields the IPv4 address inside an IPv4-mapped IPv6 address.
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return isBlockedIPv4(v4);
    // What is neither IPv4 nor IPv6, such as a null address, is refused.
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return true;
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    bool allZeroBeforeLast = true;
    for (int i = 0; i < 15; ++i)
        allZeroBeforeLast = allZeroBeforeLast && v6[i] == 0;
    if (allZeroBeforeLast && (v6[15] == 0 || v6[15] == 1))
        return true; // :: and ::1
    return (v6[0] & 0xFE) == 0xFC // fc00::/7, unique local
        || (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) // fe80::/10, link-local
        || v6[0] == 0xFF; // multicast
}

bool isBlockedHost(const QString &host)
{
    const QString bare = stripHost(host);
    if (bare == QLatin1String("localhost") || bare == QLatin1String("ip6-localhost"))
        return true;
    QHostAddress address;
    // An ordinary name does not parse as an address, so it passes here and is judged by its
    // resolved addresses in vetAddress.
    return address.setAddress(bare) && isBlockedAddress(address);
}

QString bareHost(const QUrl &url)
{
    return stripHost(url.host());
}

void validateURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw ToolError::executionFailed(schemeRefusal(scheme));
    const QString host = url.host().toLower();
    if (isBlockedHost(host))
        throw ToolError::executionFailed(hostRefusal(host));
}

QCoro::Task<QHostAddress> vetAddress(QUrl url, CancellationToken cancel)
{
    validateURL(url);
    const QString host = bareHost(url);
    if (host.isEmpty())
        throw HostResolver::notFound();
    QHostAddress literal;
    // validateURL has already refused blocked literals, so this one needs no second check and
    // never reaches the test allowance.
    if (literal.setAddress(host))
        co_return literal;

    const std::shared_ptr<HostResolver> resolver = HostResolver::current();
    const QList<QHostAddress> addresses = co_await resolver->resolve(host, cancel);
    if (addresses.isEmpty())
        throw HostResolver::notFound();
    // One refused address is enough: a name that also points inside would otherwise be a
    // coin toss between a public and a private target.
    for (const QHostAddress &address : addresses) {
        if (isBlockedAddress(address) && !isAllowedForTesting(host, address))
            throw ToolError::executionFailed(hostRefusal(url.host().toLower()));
    }
    // Returning the checked address, not the name, lets the caller connect without a second lookup
    // that could answer differently.
    co_return addresses.constFirst();
}

void allowResolvedAddressForTesting(const QString &host, const QHostAddress &address)
{
    TestAllowance &allowance = testAllowance();
    QMutexLocker lock(&allowance.mutex);
    // Stored in bareHost's form. There is a single slot, so each call replaces the previous pair.
    allowance.host = stripHost(host);
    allowance.address = address;
}

} // namespace kestrune::UrlSafety
