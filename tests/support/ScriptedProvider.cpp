/*
 * Plays scripted replies as model streams. A request takes its reply from the queue, else from the
 * responder, else gets a failure, and the items go out either all at once or by a timer. Both
 * routes close through the same `end` closure, which fails, stalls or finishes the stream. The
 * queue and counters sit in a shared state that the closures hold, so a reply still under way can
 * update them after the provider is gone.
 */
#include "support/ScriptedProvider.h"

#include "core/KestruneError.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <deque>

namespace kestrune::test {

struct ScriptedProvider::State {
    std::deque<ScriptedReply> replies;
    Responder responder;
    bool record = true;
    QList<ScriptedRequest> requests;
    int count = 0;
    int aborted = 0;
    // Stalls open now, not a running total: the cancellation that ends a stall takes it off again.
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
    // Shared by the whole process and advanced only when no id is given, so generated ids differ
    // between calls but depend on what ran before.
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

QList<ModelResponse> ScriptedReply::deltas(const QString &text, int pieces)
{
    QList<ModelResponse> items;
    // Rounded up, so there can be fewer pieces than asked for: 10 characters in 4 pieces give 3,
    // 3, 3, 1, but 5 in 4 give 2, 2, 1. The minimum of 1 keeps the step above zero; an empty text
    // gives no items.
    const qsizetype size = qMax<qsizetype>(1, (text.size() + pieces - 1) / qMax(1, pieces));
    for (qsizetype at = 0; at < text.size(); at += size)
        items.append(ModelText {text.mid(at, size)});
    return items;
}

ScriptedReply ScriptedReply::paced(std::chrono::milliseconds interval) &&
{
    pace = interval;
    return std::move(*this);
}

ScriptedReply ScriptedReply::scheduled(std::function<qint64(qsizetype)> due) &&
{
    dueMs = std::move(due);
    return std::move(*this);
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
    // Counts requests answered from the queue as well, so after two queued replies the responder's
    // first index is 2.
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
    // Only now, since this moves the request away and the responder above still had to read it.
    if (d->record)
        d->requests.append(std::move(request));

    ModelResponseStream stream;
    // A request cancelled beforehand has already been counted and has used up its reply, but
    // delivers none of its items.
    if (cancel.isCancelled()) {
        ++d->aborted;
        stream.failWith(KestruneError(QStringLiteral("The request was cancelled.")));
        return stream;
    }
    auto end = [state = d, stream, reply, cancel]() mutable {
        if (reply.failure) {
            stream.failWith(KestruneError(*reply.failure));
        } else if (reply.stall) {
            ++state->stalled;
            // Open until the request is cancelled through its token or its stream.
            auto abort = std::make_shared<bool>(false);
            // The token and the stream each hold a copy of this closure and both may call it. The
            // shared flag lets only the first call through, so the counters move once per stall.
            auto stop = [state, stream, abort] {
                if (std::exchange(*abort, true))
                    return;
                --state->stalled;
                ++state->aborted;
                stream.setOnCancel(nullptr); // drops the handler's hold on its own stream
                stream.failWith(KestruneError(QStringLiteral("The request was cancelled.")));
            };
            stream.setOnCancel(stop);
            cancel.onCancel(stop);
        } else {
            stream.finish();
        }
    };
    if (reply.pace.count() <= 0 && !reply.dueMs) {
        for (ModelResponse &item : reply.items)
            stream.push(std::move(item));
        end();
        return stream;
    }
    // Each item when it is due; a cancelled request stops the timer and fails the stream. The
    // items keep to their times as a network's would, whatever keeps the receiver busy: a timer
    // that fires late brings every item due by then (a coarse timer lets each come late, and a
    // long stream ends seconds late). The end follows the last item by one pace.
    const qint64 paceMs = reply.pace.count();
    std::function<qint64(qsizetype)> due
        = reply.dueMs ? reply.dueMs : [paceMs](qsizetype item) { return (item + 1) * paceMs; };
    // Has no parent and deletes itself on both ways out of the handler below. It fires only while
    // the calling thread runs an event loop.
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    auto items = std::make_shared<std::deque<ModelResponse>>(reply.items.cbegin(), reply.items.cend());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer,
        [timer, items, clock, paceMs, due, sent = qsizetype(0), stream, cancel, end, state = d]() mutable {
            // The token is looked at only when the timer fires, so a cancellation between two
            // items takes effect when the next one is due.
            if (cancel.isCancelled()) {
                ++state->aborted;
                stream.failWith(KestruneError(QStringLiteral("The request was cancelled.")));
                timer->deleteLater();
                return;
            }
            if (items->empty()) {
                timer->deleteLater();
                end();
                return;
            }
            const qint64 now = clock->elapsed();
            // The first item goes out unchecked because the timer was set for it. With a pace of
            // 50 ms and a firing at 160 ms, the items due at 50, 100 and 150 go out together, and
            // the timer is set again for 200, at most 40 ms later.
            do {
                stream.push(std::move(items->front()));
                items->pop_front();
                ++sent;
            } while (!items->empty() && due(sent) <= now);
            // A schedule without a pace has `paceMs` 0, so its end follows the last item without a
            // pause. The clock is read again below to take off the time spent pushing, and a time
            // already past becomes 0.
            const qint64 next = items->empty() ? now + paceMs : due(sent);
            timer->start(int(std::max<qint64>(0, next - clock->elapsed())));
        });
    // Asks for `due(0)` even when the reply has no items; the timer then fires once, just to run
    // the end.
    timer->start(int(std::max<qint64>(0, due(0))));
    return stream;
}

} // namespace kestrune::test
