#pragma once

#include "mcp/MCPClientError.h"
#include "mcp/MCPStdioClient.h"
#include "support/TestEnvironment.h"

#include <QMap>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace kestrune::test {

// A client of a server started through `node` with `args`. The default time-out leaves a
// loaded machine time to start node and a server package.
inline std::unique_ptr<MCPStdioClient> makeClient(QStringList args,
    std::chrono::milliseconds timeout = std::chrono::seconds(30),
    std::optional<QMap<QString, QString>> env = std::nullopt, const QString &name = QStringLiteral("fake"))
{
    return std::make_unique<MCPStdioClient>(name, QStringLiteral("node"), std::move(args), std::move(env), timeout);
}

// The text of the error `task` ends with; empty when it succeeded.
template <typename T> QString errorOf(QCoro::Task<T> task, int timeoutMs = 20000)
{
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const MCPClientError &error) {
        return error.message();
    }
    return {};
}

} // namespace kestrune::test
