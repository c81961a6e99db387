#pragma once

#include "persistence/SqliteConnection.h"

#include <QString>
#include <sqlite3.h>

namespace kestrune {

// A table's or an index's name as SQL spells it whatever it holds.
inline QString quotedName(const QString &name)
{
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// A statement on the raw handle, for code that walks a whole file: the rows are only touched
// or handed from one statement to another, never copied into variants. Failures throw as the
// connection's do, the statement reset so that its snapshot can end.
class RawStatement {
public:
    RawStatement(SqliteConnection &connection, const QString &sql)
        : m_connection(connection)
    {
        const QByteArray utf8 = sql.toUtf8();
        const int rc
            = sqlite3_prepare_v2(connection.handle(), utf8.constData(), int(utf8.size()), &m_statement, nullptr);
        if (rc != SQLITE_OK)
            connection.fail(rc, sql);
    }
    ~RawStatement() { sqlite3_finalize(m_statement); }
    RawStatement(const RawStatement &) = delete;
    RawStatement &operator=(const RawStatement &) = delete;

    bool step()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        sqlite3_reset(m_statement);
        m_connection.fail(rc);
    }
    void reset() { sqlite3_reset(m_statement); }
    sqlite3_stmt *handle() const { return m_statement; }
    QString text(int column) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)));
    }

private:
    SqliteConnection &m_connection;
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace kestrune
