/*
 * Offers a server's tools to the model under names it can accept, and passes each call on to the
 * client that holds the connection. exposedNames() works on the whole list at once, because a
 * clash shows only between entries; the constructor takes the resulting name ready-made. execute()
 * sends the server's own tool name instead, and puts the marker before any text the server wrote,
 * whether that text is returned or thrown.
 */
#include "mcp/MCPToolWrapper.h"

#include "core/DiagnosticLogger.h"
#include "mcp/MCPClientError.h"
#include "mcp/MCPStdioClient.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSet>

namespace kestrune {

namespace {

const QString untrustedLine = QStringLiteral("[UNTRUSTED]\n");

bool allowedCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
}

QString sanitized(const QString &name)
{
    QString out;
    out.reserve(name.size());
    // By code point, so a character outside the BMP becomes one "_", not two.
    for (char32_t c : name.toUcs4())
        out.append(c < 0x80 && allowedCharacter(QChar(c)) ? QChar(c) : QLatin1Char('_'));
    if (out.size() > MCPToolWrapper::maxNameLength) {
        // The hash covers the name before replacement, so long names that share their first 55
        // characters, or differ only in replaced ones, still get different endings. 55 kept, one
        // "_" and 8 hex digits make exactly 64.
        const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
        out = out.left(55) + QLatin1Char('_') + QString::fromLatin1(hash);
    }
    return out;
}

void warnOnce(const QString &from, const QString &to, const QString &why)
{
    // Kept for the life of the process, so exposing the same tools again logs nothing new.
    static QSet<QString> warned;
    // The null character keeps the pair unambiguous: "ab" with "c" must not match "a" with "bc".
    const QString key = from + QChar(0) + to;
    if (warned.contains(key))
        return;
    warned.insert(key);
    DiagnosticLogger::warn(QStringLiteral("MCPManager"),
        QStringLiteral("MCP tool '%1' is offered to the model as '%2' (%3)").arg(from, to, why));
}

} // namespace

MCPToolWrapper::MCPToolWrapper(
    QString serverName, MCPToolInfo toolInfo, std::shared_ptr<MCPStdioClient> client, QString exposedName)
    : m_serverName(std::move(serverName))
    , m_toolInfo(std::move(toolInfo))
    , m_client(std::move(client))
    , m_exposedName(std::move(exposedName))
{
}

ToolDefinition MCPToolWrapper::definition() const
{
    return ToolDefinition {m_exposedName, m_toolInfo.description, m_toolInfo.inputSchema};
}

QString MCPToolWrapper::prefixedName(const QString &serverName, const QString &toolName)
{
    return QStringLiteral("mcp_") + serverName + QLatin1Char('_') + toolName;
}

QStringList MCPToolWrapper::exposedNames(const QStringList &prefixedNames)
{
    QStringList names;
    QSet<QString> taken;
    names.reserve(prefixedNames.size());
    for (const QString &prefixed : prefixedNames) {
        QString name = sanitized(prefixed);
        if (name != prefixed)
            warnOnce(prefixed, name, QStringLiteral("names may hold only letters, digits, '_' and '-', at most 64"));
        // Order decides who keeps the plain name: "a b", "a_b", "a_b" become "a_b", "a_b_2",
        // "a_b_3".
        if (taken.contains(name)) {
            const QString base = name;
            for (int n = 2; taken.contains(name); ++n) {
                const QString suffix = QLatin1Char('_') + QString::number(n);
                // Built from the base each round so that suffixes do not pile up; a base of 64
                // characters gives up its last two for "_2".
                name = base.left(maxNameLength - suffix.size()) + suffix;
            }
            warnOnce(prefixed, name, QStringLiteral("an earlier tool has the same name"));
        }
        taken.insert(name);
        names.append(name);
    }
    return names;
}

QCoro::Task<QString> MCPToolWrapper::execute(QJsonObject input, CancellationToken cancel)
{
    // What the model gave must survive a round trip through JSON text before it is sent.
    const QJsonDocument decoded = QJsonDocument::fromJson(QJsonDocument(input).toJson(QJsonDocument::Compact));
    if (!decoded.isObject())
        throw ToolError::executionFailed(QStringLiteral("Failed to serialize MCP tool arguments"));
    // Copied into the coroutine's frame: the client stays alive through the wait, and nothing
    // after it reads this wrapper's members.
    std::shared_ptr<MCPStdioClient> client = m_client;
    const QString toolName = m_toolInfo.name;
    const QJsonObject arguments = decoded.object();
    try {
        const QString text = co_await client->callTool(toolName, arguments, cancel);
        co_return untrustedLine + text;
    } catch (const MCPClientError &error) {
        // The client's own failures are rethrown as they are, keeping their type; only text from
        // the server is rewrapped behind the marker.
        if (!error.isServerSourced())
            throw;
        throw ToolError::executionFailed(untrustedLine + error.message());
    }
}

} // namespace kestrune
