#include "settings/SessionExport.h"

#include "core/StoredValues.h"
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"
#include "tools/ThreadPoolTask.h"

#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace kestrune {

namespace {

// Stored dates as ISO 8601 UTC with milliseconds; a value that does not parse is kept as stored.
QJsonValue dateValue(const QVariant &stored)
{
    if (const std::optional<QDateTime> date = StoredValues::parseDate(stored))
        return date->toUTC().toString(Qt::ISODateWithMs);
    return QJsonValue::fromVariant(stored);
}

QJsonValue optionalText(const SqliteStatement &row, int column)
{
    return row.isNull(column) ? QJsonValue(QJsonValue::Null) : QJsonValue(row.text(column));
}

// The stored content list as JSON; stored text that is not a JSON list is kept as text, so
// nothing the database holds is lost from the export.
QJsonValue contentValue(const SqliteStatement &row, int column)
{
    const QByteArray stored = row.utf8Text(column).value_or(QByteArray());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored, &error);
    if (error.error == QJsonParseError::NoError && document.isArray())
        return document.array();
    return row.text(column);
}

class Writer {
public:
    explicit Writer(const QString &path)
        : m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly))
            fail();
        // Conversations are private: owner read and write only, from the first byte on.
        if (!m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            fail();
    }
    void put(const QByteArray &bytes)
    {
        if (m_file.write(bytes) != bytes.size())
            fail();
    }
    void commit()
    {
        if (!m_file.commit())
            fail();
    }

private:
    [[noreturn]] void fail()
    {
        const QString reason = m_file.errorString();
        m_file.cancelWriting();
        throw SessionExportError(QStringLiteral("Could not write %1: %2").arg(m_file.fileName(), reason));
    }
    QSaveFile m_file;
};

} // namespace

SessionExport::Summary SessionExport::write(AppDatabase &database, const QString &path)
{
    Writer writer(path);
    QJsonObject header {{QStringLiteral("format"), QLatin1String(formatName)},
        {QStringLiteral("version"), formatVersion},
        {QStringLiteral("exportedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    QByteArray opening = QJsonDocument(header).toJson(QJsonDocument::Compact);
    opening.chop(1); // the closing brace: the sessions follow
    writer.put(opening + ",\"sessions\":[");

    Summary summary;
    try {
        database.read([&](SqliteConnection &db) {
            SqliteStatement sessions = db.prepare(
                QStringLiteral("SELECT id, title, providerId, modelId, systemPrompt, createdAt, updatedAt, isArchived "
                               "FROM sessions ORDER BY createdAt, id"));
            SqliteStatement messages = db.prepare(
                QStringLiteral("SELECT id, role, contentJson, createdAt, tokenCount FROM messages "
                               "WHERE sessionId = ? ORDER BY createdAt, rowid"));
            while (sessions.step()) {
                QJsonObject session {{QStringLiteral("id"), sessions.text(0)},
                    {QStringLiteral("title"), sessions.text(1)}, {QStringLiteral("providerId"), sessions.text(2)},
                    {QStringLiteral("modelId"), sessions.text(3)},
                    {QStringLiteral("systemPrompt"), optionalText(sessions, 4)},
                    {QStringLiteral("createdAt"), dateValue(sessions.value(5))},
                    {QStringLiteral("updatedAt"), dateValue(sessions.value(6))},
                    {QStringLiteral("isArchived"), sessions.int64(7) != 0}};
                QJsonArray list;
                messages.reset();
                messages.bind(1, sessions.text(0));
                while (messages.step()) {
                    list.append(QJsonObject {{QStringLiteral("id"), messages.text(0)},
                        {QStringLiteral("role"), messages.text(1)}, {QStringLiteral("content"), contentValue(messages, 2)},
                        {QStringLiteral("createdAt"), dateValue(messages.value(3))},
                        {QStringLiteral("tokenCount"),
                            messages.isNull(4) ? QJsonValue(QJsonValue::Null) : QJsonValue(messages.int64(4))}});
                }
                summary.messages += list.size();
                session.insert(QStringLiteral("messages"), list);
                if (summary.sessions++ > 0)
                    writer.put(",");
                writer.put(QJsonDocument(session).toJson(QJsonDocument::Compact));
            }
        });
    } catch (const SessionExportError &) {
        throw;
    } catch (const std::exception &error) {
        throw SessionExportError(
            QStringLiteral("Could not read the conversations: %1").arg(QString::fromUtf8(error.what())));
    }
    writer.put("]}\n");
    writer.commit();
    return summary;
}

QCoro::Task<SessionExport::Summary> SessionExport::writeInBackground(std::shared_ptr<AppDatabase> database, QString path)
{
    // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
    auto work = [database, path] { return write(*database, path); };
    QCoro::Task<Summary> task = runOnThreadPool(std::move(work));
    Summary summary = co_await std::move(task);
    co_return summary;
}

} // namespace kestrune
