/*
 * Queues the scripted replies on the provider, then runs the runtime over one user message.
 */
#include "support/AgentRunFixture.h"

namespace kestrune::test {

AgentRunFixture::AgentRunFixture(QList<ToolPtr> tools, QList<ScriptedReply> replies)
    : runtime(std::make_unique<AgentRuntime>(ToolExecutor(ToolRegistry(tools))))
{
    for (ScriptedReply &reply : replies)
        provider->enqueue(std::move(reply));
}

EventCollector &AgentRunFixture::start(const QString &userText, bool unattended, std::optional<QString> systemPrompt)
{
    const QList<Message> messages {Message::text(sessionId, MessageRole::User, userText)};
    // A further start() replaces the collector, so a reference returned by an earlier call is no
    // longer valid.
    events = std::make_unique<EventCollector>(
        runtime->run(messages, std::move(systemPrompt), provider, model, sessionId, unattended));
    return *events;
}

} // namespace kestrune::test
