#pragma once

#include "core/KestruneError.h"

#include <chrono>

namespace kestrune {

// The error of every MCP client operation; what() is the text the agent and the log show.
class MCPClientError : public KestruneError {
public:
    enum class Kind { ServerError, ToolError, Timeout, Disconnected, ResponseTooLarge, Cancelled };

    // A JSON-RPC error response.
    static MCPClientError serverError(qint64 code, const QString &message);
    // A tool result the server marked as an error: its own text.
    static MCPClientError toolError(const QString &text);
    // No response within `after`.
    static MCPClientError timeout(const QString &method, std::chrono::milliseconds after);
    static MCPClientError disconnected();
    static MCPClientError responseTooLarge();
    static MCPClientError cancelled(const QString &method);

    Kind kind() const noexcept { return m_kind; }
    // The server's own words (an error response's message, a failed tool's text), which the
    // agent must treat as untrusted; empty for the client's own errors.
    const QString &serverText() const noexcept { return m_serverText; }
    bool isServerSourced() const noexcept { return m_kind == Kind::ServerError || m_kind == Kind::ToolError; }

private:
    MCPClientError(Kind kind, QString text, QString serverText = {})
        : KestruneError(std::move(text))
        , m_kind(kind)
        , m_serverText(std::move(serverText))
    {
    }
    Kind m_kind;
    QString m_serverText;
};

} // namespace kestrune
