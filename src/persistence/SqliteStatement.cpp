/*
 * Carries one prepared statement through binding, stepping and reading, and reports errors through
 * its connection's fail(). Values are bound before the first step, and columns are read only while
 * step() has last returned true. Reads copy the data out, so results stay valid after the next
 * step or the end of the statement. The destructor finalizes the statement or returns it to the
 * connection's cache, depending on the cache key.
 */
#include "persistence/SqliteStatement.h"

#include "core/DatabaseError.h"
#include "persistence/SqliteConnection.h"

#include <sqlite3.h>

namespace kestrune {

SqliteStatement::SqliteStatement(SqliteConnection &connection, sqlite3_stmt *statement, QString cacheKey)
    : m_connection(&connection)
    , m_statement(statement)
    , m_cacheKey(std::move(cacheKey))
{
}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_connection(other.m_connection)
    , m_statement(other.m_statement)
    , m_cacheKey(std::move(other.m_cacheKey))
{
    // The emptied source skips all cleanup in its destructor; otherwise the statement would be
    // given back twice.
    other.m_statement = nullptr;
}

SqliteStatement::~SqliteStatement()
{
    if (!m_statement)
        return;
    if (m_cacheKey.isEmpty()) {
        sqlite3_finalize(m_statement);
        return;
    }
    // Reset at once so a half-read query does not keep its read snapshot open.
    sqlite3_reset(m_statement);
    // A reset alone keeps the bound values, and the next user of the cached statement would
    // inherit them. Cleared parameters read as NULL.
    sqlite3_clear_bindings(m_statement);
    m_connection->giveBack(m_cacheKey, m_statement);
}

void SqliteStatement::check(int rc) const
{
    if (rc != SQLITE_OK)
        m_connection->fail(rc, sql());
}

SqliteStatement &SqliteStatement::bind(int index, const QString &value)
{
    // UTF-16 in native order; SQLite converts it to the file's UTF-8.
    const void *data = value.isNull() ? static_cast<const void *>(u"") : static_cast<const void *>(value.utf16());
    check(sqlite3_bind_text16(m_statement, index, data, int(value.size() * sizeof(char16_t)), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement &SqliteStatement::bindUtf8Text(int index, const QByteArray &utf8)
{
    // As with QString, a null array becomes empty text, not NULL. SQLITE_TRANSIENT makes SQLite
    // copy the bytes, so the caller's buffer may go away after the call.
    check(sqlite3_bind_text64(m_statement, index, utf8.isNull() ? "" : utf8.constData(), sqlite3_uint64(utf8.size()),
        SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_statement, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_statement, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, std::nullptr_t)
{
    check(sqlite3_bind_null(m_statement, index));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return bind(index, nullptr);
    // Booleans and the listed integer types share SQLite's 64-bit integer, so true is stored as 1.
    // Types without a case, such as dates and quint64, throw instead of being converted silently;
    // callers encode them first.
    switch (value.typeId()) {
    case QMetaType::QString:
        return bind(index, value.toString());
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return bind(index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return bind(index, value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        check(
            sqlite3_bind_blob64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }
    default:
        throw DatabaseError(SQLITE_MISMATCH,
            QStringLiteral("Cannot bind a value of type %1 to parameter %2 of `%3`")
                .arg(QLatin1String(value.typeName()))
                .arg(index)
                .arg(sql()));
    }
}

// Two values go to parameters 1 and 2. One value too many makes SQLite report a range error, which
// throws; on a newly prepared statement, parameters left over stay NULL.
SqliteStatement &SqliteStatement::bindAll(const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const QString text = sql();
    // Ends the failed run so the statement holds nothing open. The reset repeats the step's error,
    // so fail() still finds its message.
    sqlite3_reset(m_statement);
    m_connection->fail(rc, text);
}

void SqliteStatement::execute()
{
    // An INSERT is normally done after one step; a statement that yields rows is stepped until
    // none are left.
    while (step()) { }
}

void SqliteStatement::reset()
{
    // Needed before binding again once stepping has begun. Bound values are kept, so only the ones
    // that differ must be set anew.
    sqlite3_reset(m_statement);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString SqliteStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 SqliteStatement::int64(int column) const
{
    // SQLite converts other storage classes here, and NULL reads as 0; isNull() tells it from a
    // stored 0.
    return sqlite3_column_int64(m_statement, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString SqliteStatement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!data)
        return QString();
    // The text must be fetched before its length, because the fetch may convert the value: the
    // integer 12 becomes "12", 2 bytes long. NULL gives a null QString.
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
}

std::optional<QByteArray> SqliteStatement::utf8Text(int column) const
{
    // The type is checked first because fetching text can convert the column, after which its
    // reported type is no longer dependable.
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return std::nullopt;
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

QVariant SqliteStatement::value(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(m_statement, column);
        return QVariant(QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_statement, column)));
    }
    // NULL becomes an invalid variant, which bind() turns back into NULL, so a value read here can
    // be written again unchanged.
    default:
        return QVariant();
    }
}

QVariantList SqliteStatement::row() const
{
    const int count = columnCount();
    QVariantList values;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(value(i));
    return values;
}

QString SqliteStatement::sql() const
{
    // This is the text as prepared, with its `?` marks, so bound values do not appear in error
    // messages built from it.
    return QString::fromUtf8(sqlite3_sql(m_statement));
}

QVariantMap SqliteStatement::namedRow() const
{
    QVariantMap values;
    const int count = columnCount();
    // Columns that share a name overwrite each other, and the last one wins: a join returning `id`
    // twice keeps the second. row() keeps both.
    for (int i = 0; i < count; ++i)
        values.insert(columnName(i), value(i));
    return values;
}

} // namespace kestrune
