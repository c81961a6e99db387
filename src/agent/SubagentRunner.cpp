/*
 * Runs a sub-agent as one coroutine that alternates between model and tools: it sends the whole
 * conversation, gathers the streamed reply into a turn, appends it, runs the calls it asks for and
 * appends their results for the next request. Streaming failures and cancellation are recorded in
 * the status while the coroutine still returns text, so a caller that must tell them apart reads
 * the status too. Write records gather in the runner as calls finish and stay readable after a
 * stop.
 */
#include "agent/SubagentRunner.h"

#include "agent/ToolExecutor.h"
#include "core/AutonomyLevel.h"
#include "core/DiagnosticLogger.h"

namespace kestrune {

namespace {

struct Turn {
    QString text;
    QList<ToolUseBlock> toolUses;
    StopReason stopReason = StopReason::EndTurn;
};

// A provider that throws instead of failing its stream gives a failed stream.
ModelResponseStream openStream(const ModelProviderPtr &provider, const QList<Message> &conversation,
    const QString &systemPrompt, const QList<ToolDefinition> &tools, const QString &model,
    const CancellationToken &cancel)
{
    try {
        return provider->stream(conversation, systemPrompt, tools, model, SubagentRunner::maxTokens, cancel);
    } catch (...) {
        // The failure then reaches the catch in run, like one that comes in the middle of a reply.
        ModelResponseStream failed;
        failed.fail(std::current_exception());
        return failed;
    }
}

} // namespace

SubagentRunner::SubagentRunner(bool parentUnattended)
    : m_parentUnattended(parentUnattended)
{
}

QString SubagentRunner::defaultSystemPrompt(int stepLimit)
{
    return QStringLiteral("You are a sub-agent. Complete the assigned task concisely and efficiently.\nYou have up to ")
        + QString::number(stepLimit)
        + QStringLiteral(" tool-use steps. Focus on the task and return results.\nDo not ask for clarification "
                         "\u2014 infer intent and act.");
}

bool SubagentRunner::parentWouldHold(const QString &toolName, const QString &input) const
{
    // The level is asked for at each call, not kept from the start of the run.
    return !m_parentUnattended && Autonomy::requiresApproval(Autonomy::current(), toolName, input);
}

QString SubagentRunner::heldCallText(const QString &toolName)
{
    return QStringLiteral("Denied: ") + toolName
        + QStringLiteral(" needs the user's approval at the current autonomy level, and a sub-agent cannot ask for "
                         "it.");
}

QCoro::Task<QString> SubagentRunner::run(QString task, QList<ToolPtr> tools, ModelProviderPtr provider, QString model,
    std::optional<QString> systemPrompt, int stepLimit, CancellationToken cancel)
{
    m_status = {State::Running, {}};
    const QUuid sessionId = QUuid::createUuid();
    const ToolExecutor executor {ToolRegistry(tools)};
    // Fixed for the whole run; execute still checks the tool switches at each call.
    const QList<ToolDefinition> definitions = executor.enabledDefinitions();
    const QString prompt = systemPrompt.value_or(defaultSystemPrompt(stepLimit));
    QList<Message> conversation {Message::text(sessionId, MessageRole::User, task)};

    QString lastText;
    auto finish = [this, &lastText] {
        m_status = {State::Done, lastText};
        return lastText;
    };
    auto stopped = [this, &lastText] {
        m_status = {State::Error, QStringLiteral("Sub-agent cancelled.")};
        return lastText;
    };
    // The test at the end of the loop compares after counting, so it would not stop at a limit of
    // 0 or less.
    if (stepLimit <= 0)
        co_return finish();

    for (int step = 0;;) {
        if (cancel.isCancelled())
            co_return stopped();

        Turn turn;
        ModelResponseStream stream = openStream(provider, conversation, prompt, definitions, model, cancel);
        try {
            // Passes a cancel on to the stream while it is being read; the registration ends with
            // the try block, so turns do not pile up callbacks.
            CancellationRegistration stopReading(cancel, [stream] { stream.cancel(); });
            while (std::optional<ModelResponse> item = co_await stream.next()) {
                if (const auto *text = std::get_if<ModelText>(&*item))
                    turn.text += text->text;
                else if (const auto *use = std::get_if<ToolUseBlock>(&*item))
                    turn.toolUses.append(*use);
                else if (const auto *done = std::get_if<ModelDone>(&*item))
                    turn.stopReason = done->stopReason;
            }
        } catch (...) {
            // Checked first, since cancelling may itself make the stream throw, and that is not
            // reported as a streaming error.
            if (cancel.isCancelled())
                co_return stopped();
            const QString message
                = QStringLiteral("Sub-agent streaming error: ") + describeException(std::current_exception());
            DiagnosticLogger::error(QStringLiteral("SubagentRunner"), message);
            m_status = {State::Error, message};
            co_return lastText.isEmpty() ? message : lastText;
        }
        // A cancelled stream may also simply end; its partial text is dropped and lastText stays
        // that of an earlier turn.
        if (cancel.isCancelled())
            co_return stopped();

        // A turn with calls but no text leaves the earlier text as the result.
        if (!turn.text.isEmpty())
            lastText = turn.text;
        QList<ContentBlock> content;
        if (!turn.text.isEmpty())
            content.append(TextBlock {turn.text});
        for (const ToolUseBlock &use : std::as_const(turn.toolUses))
            content.append(use);
        if (!content.isEmpty())
            conversation.append(Message::make(sessionId, MessageRole::Assistant, std::move(content)));
        // Tool uses that come with any other stop reason are not run.
        if (turn.toolUses.isEmpty() || turn.stopReason != StopReason::ToolUse)
            co_return finish();

        QList<ContentBlock> results;
        for (const ToolUseBlock &use : std::as_const(turn.toolUses)) {
            if (cancel.isCancelled())
                co_return stopped();
            // A name outside the tool set gets the registry's own "Tool not found" answer.
            if (executor.registry().tool(use.name) && parentWouldHold(use.name, use.input)) {
                // Answered with an error rather than skipped, so the call has its result and the
                // model can try another way.
                results.append(ToolResultBlock {use.id, heldCallText(use.name), true});
                continue;
            }
            const ToolResult result
                = co_await executor.execute(use.name, use.id, use.input, toolTimeoutSeconds, cancel);
            results.append(ToolResultBlock {use.id, result.content, result.isError});
            if (result.fileWrite && result.fileWrite->backupPath)
                m_fileWrites.append(*result.fileWrite);
        }
        if (!results.isEmpty())
            conversation.append(Message::make(sessionId, MessageRole::Tool, std::move(results)));

        // Counts turns whose calls were run. With a limit of 2 the second turn's calls still run,
        // but no third request follows, so the model never reads their results.
        if (++step == stepLimit)
            co_return finish();
    }
}

} // namespace kestrune
