#pragma once

#include "tools/HostResolver.h"

#include <QHash>
#include <QStringList>

namespace kestrune::test {

// A resolver with a fixed table of names, installed for the web tools while it lives. A name
// outside the table does not resolve. With `reach` set, that one name may use 127.0.0.1 so
// that the web tools can reach a LoopbackHttpServer through it; 127.0.0.1 itself and every
// other name that resolves to it stay refused.
class ScriptedHostResolver : public HostResolver {
public:
    using Table = QHash<QString, QStringList>;

    ScriptedHostResolver(Table table)
        : m_table(std::move(table))
    {
    }

    QCoro::Task<QList<QHostAddress>> resolve(QString host, CancellationToken cancel) override;

    QStringList lookups() const { return m_lookups; }

    // Installs a resolver with `table` and allows `reach` to use 127.0.0.1; undone on destruction.
    class Installed {
    public:
        explicit Installed(Table table, const QString &reach = QString());
        ~Installed();
        Installed(const Installed &) = delete;
        Installed &operator=(const Installed &) = delete;
        ScriptedHostResolver &resolver() const { return *m_resolver; }

    private:
        std::shared_ptr<ScriptedHostResolver> m_resolver;
    };

private:
    Table m_table;
    QStringList m_lookups;
};

} // namespace kestrune::test
