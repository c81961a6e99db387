/*
 * Answers host lookups from a fixed table, logging each name before the search so that names that
 * fail are recorded too. Installed makes such a resolver current and sets the loopback exception;
 * its destructor clears both instead of restoring earlier values, so two of them must not overlap.
 */
#include "support/ScriptedHostResolver.h"

#include "tools/UrlSafety.h"

namespace kestrune::test {

QCoro::Task<QList<QHostAddress>> ScriptedHostResolver::resolve(QString host, CancellationToken cancel)
{
    m_lookups.append(host);
    const auto found = m_table.constFind(host);
    if (found == m_table.constEnd())
        throw HostResolver::notFound();
    QList<QHostAddress> addresses;
    for (const QString &text : *found)
        addresses.append(QHostAddress(text));
    co_return addresses;
}

ScriptedHostResolver::Installed::Installed(Table table, const QString &reach)
    : m_resolver(std::make_shared<ScriptedHostResolver>(std::move(table)))
{
    HostResolver::setCurrent(m_resolver);
    UrlSafety::allowResolvedAddressForTesting(reach, QHostAddress(QHostAddress::LocalHost));
}

ScriptedHostResolver::Installed::~Installed()
{
    UrlSafety::allowResolvedAddressForTesting(QString(), QHostAddress());
    HostResolver::setCurrent(nullptr);
}

} // namespace kestrune::test
