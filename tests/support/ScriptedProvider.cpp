#include "support/ScriptedProvider.h"

#include "core/KestruneError.h"

#include <deque>

namespace kestrune::test {

struct ScriptedProvider::State {
    std::deque<ScriptedReply> replies;
    Responder responder;
    bool record = true;
    QList<ScriptedRequest> requests;
    int count = 0;
    int aborted = 0;
    int stalled = 0;
};

ScriptedReply ScriptedReply::of(QList<ModelResponse> items)
{
    return ScriptedReply {std::move(items), std::nullopt, false};
}

ScriptedReply ScriptedReply::text(const QString &text, TokenUsage usage)
{
    return ScriptedReply {{ModelText {text}, ModelDone {StopReason::EndTurn, usage}}, std::nullopt, false};
}

ScriptedReply ScriptedReply::toolUses(const QList<ToolUseBlock> &uses, const QString &text, TokenUsage usage)
{
    ScriptedReply reply;
    if (!text.isEmpty())
        reply.items.append(ModelText {text});
    for (const ToolUseBlock &use : uses)
        reply.items.append(use);
    reply.items.append(ModelDone {StopReason::ToolUse, usage});
    return reply;
}

ScriptedReply ScriptedReply::toolUse(const QString &name, const QString &input, const QString &id, TokenUsage usage)
{
    static int counter = 0;
    const QString useId = id.isEmpty() ? QStringLiteral("toolu_%1").arg(++counter) : id;
    return toolUses({ToolUseBlock {useId, name, input}}, {}, usage);
}

ScriptedReply ScriptedReply::failing(const QString &error, QList<ModelResponse> itemsBefore)
{
    return ScriptedReply {std::move(itemsBefore), error, false};
}

ScriptedReply ScriptedReply::stalling(QList<ModelResponse> itemsBefore)
{
    return ScriptedReply {std::move(itemsBefore), std::nullopt, true};
}

QStringList ScriptedRequest::toolNames() const
{
    QStringList names;
    for (const ToolDefinition &tool : tools)
        names.append(tool.name);
    return names;
}

QString ScriptedRequest::lastText() const
{
    return messages.isEmpty() ? QString() : messages.last().textContent();
}

ScriptedProvider::ScriptedProvider(QList<ScriptedReply> replies)
    : d(std::make_shared<State>())
{
    for (ScriptedReply &reply : replies)
        d->replies.push_back(std::move(reply));
}

void ScriptedProvider::enqueue(ScriptedReply reply)
{
    d->replies.push_back(std::move(reply));
}

void ScriptedProvider::setResponder(Responder responder)
{
    d->responder = std::move(responder);
}

void ScriptedProvider::setRecordRequests(bool record)
{
    d->record = record;
}

QList<ScriptedRequest> ScriptedProvider::requests() const
{
    return d->requests;
}

int ScriptedProvider::requestCount() const
{
    return d->count;
}

int ScriptedProvider::abortedCount() const
{
    return d->aborted;
}

bool ScriptedProvider::isStalled() const
{
    return d->stalled > 0;
}

ModelResponseStream ScriptedProvider::stream(QList<Message> messages, std::optional<QString> systemPrompt,
    QList<ToolDefinition> tools, QString model, int maxTokens, CancellationToken cancel)
{
    ScriptedRequest request {
        std::move(messages), std::move(systemPrompt), std::move(tools), std::move(model), maxTokens};
    const int index = d->count++;
    ScriptedReply reply;
    if (!d->replies.empty()) {
        reply = std::move(d->replies.front());
        d->replies.pop_front();
    } else if (d->responder) {
        reply = d->responder(request, index);
    } else {
        reply = ScriptedReply::failing(QStringLiteral("No scripted reply left"));
    }
    if (d->record)
        d->requests.append(std::move(request));

    ModelResponseStream stream;
    if (cancel.isCancelled()) {
        ++d->aborted;
        stream.failWith(KestruneError(QStringLiteral("The request was cancelled.")));
        return stream;
    }
    for (ModelResponse &item : reply.items)
        stream.push(std::move(item));
    if (reply.failure) {
        stream.failWith(KestruneError(*reply.failure));
    } else if (reply.stall) {
        ++d->stalled;
        // Open until the request is cancelled through its token or its stream.
        auto state = d;
        auto abort = std::make_shared<bool>(false);
        auto end = [state, stream, abort] {
            if (std::exchange(*abort, true))
                return;
            --state->stalled;
            ++state->aborted;
            stream.setOnCancel(nullptr); // drops the handler's hold on its own stream
            stream.failWith(KestruneError(QStringLiteral("The request was cancelled.")));
        };
        stream.setOnCancel(end);
        cancel.onCancel(end);
    } else {
        stream.finish();
    }
    return stream;
}

} // namespace kestrune::test
