#pragma once

#include "core/ModelProvider.h"

#include <QList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune::test {

// What one request of a ScriptedProvider delivers: its items, then a failure with the given
// text, or a stall that keeps the stream open until the request is cancelled, or the end.
struct ScriptedReply {
    QList<ModelResponse> items;
    std::optional<QString> failure;
    bool stall = false;
    // Zero: every item at once. Otherwise one item per interval, as a network stream arrives,
    // so that a window draws frames between them.
    std::chrono::milliseconds pace {0};
    // When set, item i is sent once this many milliseconds have passed since the request, in
    // place of the pace: bursts of items and pauses between them, as networks deliver them.
    std::function<qint64(qsizetype)> dueMs {};

    // Exactly these items, then the end.
    static ScriptedReply of(QList<ModelResponse> items);
    // Text, then done(endTurn).
    static ScriptedReply text(const QString &text, TokenUsage usage = {});
    // Optional text, the tool calls, then done(toolUse).
    static ScriptedReply toolUses(const QList<ToolUseBlock> &uses, const QString &text = {}, TokenUsage usage = {});
    // One tool call, then done(toolUse).
    static ScriptedReply toolUse(const QString &name, const QString &input = QStringLiteral("{}"),
        const QString &id = {}, TokenUsage usage = {});
    static ScriptedReply failing(const QString &error, QList<ModelResponse> itemsBefore = {});
    static ScriptedReply stalling(QList<ModelResponse> itemsBefore = {});
    // `text` in `pieces` deltas of about equal size.
    static QList<ModelResponse> deltas(const QString &text, int pieces);
    // The same reply, its items one per `interval`.
    ScriptedReply paced(std::chrono::milliseconds interval) &&;
    // The same reply, item i sent at `due(i)` milliseconds.
    ScriptedReply scheduled(std::function<qint64(qsizetype)> due) &&;
};

// One request as the provider received it.
struct ScriptedRequest {
    QList<Message> messages;
    std::optional<QString> systemPrompt;
    QList<ToolDefinition> tools;
    QString model;
    int maxTokens = 0;

    QStringList toolNames() const;
    // Texts of the last message's text blocks.
    QString lastText() const;
};

// A ModelProvider for tests: each request takes the next queued reply (or asks the responder
// when the queue is empty) and delivers it at once. Records every request; a request that was
// cancelled while its stream was open counts as aborted. The text of a request with no reply
// left is "No scripted reply left".
class ScriptedProvider : public ModelProvider {
public:
    using Responder = std::function<ScriptedReply(const ScriptedRequest &request, int index)>;

    explicit ScriptedProvider(QList<ScriptedReply> replies = {});

    void enqueue(ScriptedReply reply);
    void setResponder(Responder responder);
    // Off for long runs, where keeping every request would cost more than the run.
    void setRecordRequests(bool record);

    QList<ScriptedRequest> requests() const;
    int requestCount() const;
    int abortedCount() const;
    // True while a stalled request waits for its cancellation.
    bool isStalled() const;

    QString id() const override { return QStringLiteral("scripted"); }
    QString displayName() const override { return QStringLiteral("Scripted"); }
    ModelResponseStream stream(QList<Message> messages, std::optional<QString> systemPrompt,
        QList<ToolDefinition> tools, QString model, int maxTokens, CancellationToken cancel = {}) override;

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace kestrune::test
