#include "settings/SessionExport.h"

#include "core/AtomicReplaceFile.h"
#include "core/StoredValues.h"
#include "core/ThreadPoolTask.h"
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"

#include <QFileDevice>
#include <QJsonDocument>

namespace kestrune {

namespace {

// What the writer gathers before it hands a piece to the file.
constexpr qsizetype kFlushSize = 1 << 20;

// Text as a JSON string: quotes, backslashes and control characters escaped; the rest as UTF-8.
void appendString(QByteArray &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray bytes = text.toUtf8();
    out.append('"');
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default:
            if (u < 0x20) {
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void appendKey(QByteArray &out, const char *key, bool first = false)
{
    if (!first)
        out.append(',');
    out.append('"').append(key).append("\":");
}

// Stored dates as ISO 8601 UTC with milliseconds; a value that does not parse is kept as stored.
void appendDate(QByteArray &out, const SqliteStatement &row, int column)
{
    const std::optional<QByteArray> stored = row.utf8Text(column);
    // The stored form "yyyy-MM-dd HH:mm:ss.zzz" (UTC) needs only its separator changed.
    if (stored && stored->size() == 23 && stored->at(10) == ' ' && stored->at(19) == '.') {
        out.append('"').append(stored->left(10)).append('T').append(stored->mid(11)).append("Z\"");
        return;
    }
    const QVariant value = row.value(column);
    if (const std::optional<QDateTime> date = StoredValues::parseDate(value))
        appendString(out, date->toUTC().toString(Qt::ISODateWithMs));
    else if (value.isNull())
        out.append("null");
    else
        appendString(out, value.toString());
}

void appendOptionalText(QByteArray &out, const SqliteStatement &row, int column)
{
    if (row.isNull(column))
        out.append("null");
    else
        appendString(out, row.text(column));
}

// The stored content list as it is stored when it is a JSON list; other stored text is kept
// as a string, so nothing the database holds is lost from the export and the document stays
// valid.
void appendContent(QByteArray &out, const SqliteStatement &row, int column)
{
    const QByteArray stored = row.utf8Text(column).value_or(QByteArray());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored, &error);
    if (error.error == QJsonParseError::NoError && document.isArray())
        out.append(stored.trimmed());
    else
        appendString(out, row.text(column));
}

class Writer {
public:
    explicit Writer(const QString &path)
        : m_file(path)
    {
        // Conversations are private: owner read and write only, from the first byte on. A link
        // at the chosen name is replaced, never followed to the file it names.
        if (!m_file.open(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            fail();
    }
    void put(const QByteArray &bytes)
    {
        if (!m_file.write(bytes))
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
        m_file.cancel();
        throw SessionExportError(QStringLiteral("Could not write %1: %2").arg(m_file.fileName(), reason));
    }
    AtomicReplaceFile m_file;
};

} // namespace

SessionExport::Summary SessionExport::write(AppDatabase &database, const QString &path)
{
    Writer writer(path);
    QByteArray out;
    appendKey(out, "format", true);
    appendString(out, QString::fromLatin1(formatName));
    appendKey(out, "version");
    out.append(QByteArray::number(formatVersion));
    appendKey(out, "exportedAt");
    appendString(out, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    writer.put('{' + out + ",\"sessions\":[");

    Summary summary;
    try {
        database.read([&](SqliteConnection &db) {
            SqliteStatement sessions = db.prepare(
                QStringLiteral("SELECT id, title, providerId, modelId, systemPrompt, createdAt, updatedAt, isArchived "
                               "FROM sessions ORDER BY createdAt, id"));
            SqliteStatement messages
                = db.prepare(QStringLiteral("SELECT id, role, contentJson, createdAt, tokenCount FROM messages "
                                            "WHERE sessionId = ? ORDER BY createdAt, rowid"));
            out.reserve(kFlushSize + (64 << 10));
            while (sessions.step()) {
                out.resize(0); // keeps its capacity
                if (summary.sessions++ > 0)
                    out.append(',');
                out.append('{');
                appendKey(out, "id", true);
                appendOptionalText(out, sessions, 0);
                appendKey(out, "title");
                appendOptionalText(out, sessions, 1);
                appendKey(out, "providerId");
                appendOptionalText(out, sessions, 2);
                appendKey(out, "modelId");
                appendOptionalText(out, sessions, 3);
                appendKey(out, "systemPrompt");
                appendOptionalText(out, sessions, 4);
                appendKey(out, "createdAt");
                appendDate(out, sessions, 5);
                appendKey(out, "updatedAt");
                appendDate(out, sessions, 6);
                appendKey(out, "isArchived");
                out.append(sessions.int64(7) != 0 ? "true" : "false");
                appendKey(out, "messages");
                out.append('[');
                messages.reset();
                messages.bind(1, sessions.text(0));
                bool first = true;
                while (messages.step()) {
                    out.append(first ? "{" : ",{");
                    first = false;
                    appendKey(out, "id", true);
                    appendOptionalText(out, messages, 0);
                    appendKey(out, "role");
                    appendOptionalText(out, messages, 1);
                    appendKey(out, "content");
                    appendContent(out, messages, 2);
                    appendKey(out, "createdAt");
                    appendDate(out, messages, 3);
                    appendKey(out, "tokenCount");
                    out.append(messages.isNull(4) ? QByteArray("null") : QByteArray::number(messages.int64(4)));
                    out.append('}');
                    ++summary.messages;
                    if (out.size() > kFlushSize) { // keep the buffer small on long sessions
                        writer.put(out);
                        out.resize(0); // keeps its capacity
                    }
                }
                out.append("]}");
                writer.put(out);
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

QCoro::Task<SessionExport::Summary> SessionExport::writeInBackground(
    std::shared_ptr<AppDatabase> database, QString path)
{
    // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
    auto work = [database, path] { return write(*database, path); };
    QCoro::Task<Summary> task = runOnThreadPool(std::move(work));
    Summary summary = co_await std::move(task);
    co_return summary;
}

} // namespace kestrune
