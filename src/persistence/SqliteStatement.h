#pragma once

#include <optional>

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

struct sqlite3_stmt;

namespace kestrune {

class SqliteConnection;

// One prepared statement. Binds are 1-based like SQLite's, columns 0-based. A statement
// taken from its connection's cache goes back there, reset, when it is destroyed.
class SqliteStatement {
public:
    // A non-empty `cacheKey` hands the statement back to the connection's cache at the end.
    SqliteStatement(SqliteConnection &connection, sqlite3_stmt *statement, QString cacheKey = QString());
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&) = delete;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    SqliteStatement &bind(int index, const QString &value);
    // Text given as its UTF-8 bytes, stored as they are.
    SqliteStatement &bindUtf8Text(int index, const QByteArray &utf8);
    SqliteStatement &bind(int index, qint64 value);
    SqliteStatement &bind(int index, int value) { return bind(index, qint64(value)); }
    SqliteStatement &bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    SqliteStatement &bind(int index, double value);
    SqliteStatement &bind(int index, std::nullptr_t);
    // NULL for a null or invalid variant; text, integer, real or blob by the variant's type.
    SqliteStatement &bind(int index, const QVariant &value);
    // Binds `values` to the parameters 1…n in order.
    SqliteStatement &bindAll(const QVariantList &values);

    // Advances to the next row: true when a row is ready, false when the statement is done.
    bool step();
    // Runs the statement to its end, ignoring any rows.
    void execute();
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // The column's UTF-8 bytes when it holds text; nothing for NULL, numbers and blobs.
    std::optional<QByteArray> utf8Text(int column) const;
    // The column in its own storage class: null, qint64, double, QString or QByteArray.
    QVariant value(int column) const;
    QVariantList row() const;
    // The row keyed by column name, for statements that select `*`.
    QVariantMap namedRow() const;

    QString sql() const;

private:
    void check(int rc) const;

    SqliteConnection *m_connection;
    sqlite3_stmt *m_statement;
    QString m_cacheKey;
};

} // namespace kestrune
