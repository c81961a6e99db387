/*
 * Runs a given handler coroutine for each tool call; the factories supply handlers that return,
 * throw, wait for cancellation or sleep through it. Each call is logged before its handler starts
 * and counted as finished when the handler is done, so the difference between the two counts is
 * the calls still open.
 */
#include "support/ScriptedTool.h"

#include "core/AsyncStream.h"
#include "core/Delay.h"

namespace kestrune::test {

ScriptedTool::ScriptedTool(QString name, Handler handler, bool requiresConfirmation)
    : m_name(std::move(name))
    , m_handler(std::move(handler))
    , m_requiresConfirmation(requiresConfirmation)
{
}

std::shared_ptr<ScriptedTool> ScriptedTool::returning(const QString &name, const QString &text)
{
    return std::make_shared<ScriptedTool>(
        name, [text](QJsonObject, CancellationToken) -> QCoro::Task<QString> { co_return text; });
}

std::shared_ptr<ScriptedTool> ScriptedTool::failing(const QString &name, const QString &message)
{
    return std::make_shared<ScriptedTool>(name, [message](QJsonObject, CancellationToken) -> QCoro::Task<QString> {
        throw ToolError::executionFailed(message);
        // Never reached, but it makes the lambda a coroutine, so the exception travels in the task
        // instead of leaving the call itself.
        co_return QString();
    });
}

std::shared_ptr<ScriptedTool> ScriptedTool::waitingForCancel(const QString &name)
{
    return std::make_shared<ScriptedTool>(name, [](QJsonObject, CancellationToken cancel) -> QCoro::Task<QString> {
        AsyncStream<bool> stopped;
        // A local of the coroutine, so it stays alive across the wait below.
        CancellationRegistration registration(cancel, [stopped] { stopped.push(true); });
        co_await stopped.next();
        throw ToolError::executionFailed(QStringLiteral("Cancelled"));
    });
}

std::shared_ptr<ScriptedTool> ScriptedTool::ignoringCancel(const QString &name, std::chrono::milliseconds duration)
{
    return std::make_shared<ScriptedTool>(name, [duration](QJsonObject, CancellationToken) -> QCoro::Task<QString> {
        co_await Delay::sleep(duration);
        co_return QStringLiteral("late");
    });
}

ToolDefinition ScriptedTool::definition() const
{
    return ToolDefinition {m_name, description(), ToolInputSchema {}};
}

QCoro::Task<QString> ScriptedTool::execute(QJsonObject input, CancellationToken cancel)
{
    m_calls->append(input);
    // The handler and the counter are held by value: the call may outlive this object.
    auto finished = m_finished;
    Handler handler = m_handler;
    // Counting in a destructor covers a handler that throws as well as one that returns.
    struct Count {
        std::shared_ptr<int> n;
        ~Count() { ++*n; }
    } count {finished};
    co_return co_await handler(std::move(input), std::move(cancel));
}

} // namespace kestrune::test
