/*
 * Builds each kind of client error with its finished message. Only the two server-sourced kinds
 * also hand the server's own words on as serverText(); the client's own kinds leave it empty.
 */
#include "mcp/MCPClientError.h"

namespace kestrune {

MCPClientError MCPClientError::serverError(qint64 code, const QString &message)
{
    // The message is filled in last, so a "%1" inside the server's text is not taken for a place
    // marker. serverText() gets it without the "MCP error" prefix.
    return MCPClientError(Kind::ServerError, QStringLiteral("MCP error [%1]: %2").arg(code).arg(message), message);
}

MCPClientError MCPClientError::toolError(const QString &text)
{
    return MCPClientError(Kind::ToolError, text, text);
}

MCPClientError MCPClientError::timeout(const QString &method, std::chrono::milliseconds after)
{
    // The configured time-out, in seconds as a person writes them: 30s, 0.3s.
    const QString seconds = QString::number(double(after.count()) / 1000.0, 'g', 10);
    return MCPClientError(Kind::Timeout, QStringLiteral("MCP request timed out (%1) after %2s").arg(method, seconds));
}

MCPClientError MCPClientError::disconnected()
{
    return MCPClientError(Kind::Disconnected, QStringLiteral("MCP server disconnected"));
}

MCPClientError MCPClientError::responseTooLarge()
{
    return MCPClientError(Kind::ResponseTooLarge, QStringLiteral("MCP response exceeded the 16 MiB limit"));
}

MCPClientError MCPClientError::cancelled(const QString &method)
{
    return MCPClientError(Kind::Cancelled, QStringLiteral("MCP request cancelled (%1)").arg(method));
}

} // namespace kestrune
