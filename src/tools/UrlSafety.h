#pragma once

#include "core/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QUrl>

// The check every web tool request and every redirect hop passes before it leaves: http and
// https only, and no host that is, or resolves to, a loopback, private, link-local, shared,
// multicast or otherwise non-public address.
namespace kestrune::UrlSafety {

// The scheme and the host as written: throws ToolError with the refusal text when the scheme
// is not http(s) or the host is a refused name or a refused address literal. Resolves nothing.
void validateURL(const QUrl &url);

// True for the refused names ("localhost", "ip6-localhost") and for literals of refused
// addresses. Brackets and one trailing dot are ignored; `host` is compared lower-cased.
bool isBlockedHost(const QString &host);

// True for unspecified, 0.0.0.0/8, loopback (127.0.0.0/8, ::1), 10/8, 172.16/12, 192.168/16,
// 169.254/16, 100.64/10, fc00::/7, fe80::/10, multicast, broadcast, and the IPv4-mapped IPv6
// form of each IPv4 range.
bool isBlockedAddress(const QHostAddress &address);

// The host of `url` without brackets and without one trailing dot.
QString bareHost(const QUrl &url);

// validateURL, then the address the request may connect to: the literal itself, or the
// first address of the resolved name when none of its addresses is refused. Throws the
// host refusal text, or the resolver's error.
QCoro::Task<QHostAddress> vetAddress(QUrl url, CancellationToken cancel);

QString schemeRefusal(const QString &scheme);
QString hostRefusal(const QString &host);

// Tests only: lets `host`, when resolved (never as a literal), use `address` although that
// address is refused, so a test can reach its server on 127.0.0.1 through a name. An empty
// host removes the allowance.
void allowResolvedAddressForTesting(const QString &host, const QHostAddress &address);

} // namespace kestrune::UrlSafety
