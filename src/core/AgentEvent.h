#pragma once

#include "core/FileWriteRecord.h"
#include "core/ModelProvider.h"
#include "core/Tool.h"

#include <QString>

namespace kestrune {

// What an agent run emits, in order. Made only by the agent runtime.
struct AgentEvent {
    enum class Kind {
        TextDelta,
        ToolCall,
        ToolResult,
        ToolConfirmationNeeded,
        PlanCreated,
        ReflectionNote,
        Done,
        Error
    };

    Kind kind = Kind::TextDelta;
    QString text; // textDelta, planCreated, reflectionNote, error
    QString name; // toolCall, toolResult, toolConfirmationNeeded
    QString id; // toolCall, toolResult, toolConfirmationNeeded
    QString input; // toolCall, toolConfirmationNeeded (JSON text)
    QString content; // toolResult
    bool isError = false;
    std::optional<FileWriteRecord> fileWrite; // toolResult of a file write: what undoing it needs
    QList<FileWriteRecord> subagentWrites; // toolResult of a sub-agent: the files it overwrote
    // toolResult of a call given up while its work went on: where its late outcome arrives.
    std::shared_ptr<LateToolOutcome> late;
    TokenUsage usage; // done
    // reflectionNote: a failed request is retried; what its attempt streamed is taken back by
    // the next attempt's first item, which starts the answer again. Its calls never run.
    bool discardsAttempt = false;

    static AgentEvent textDelta(QString text) { return withText(Kind::TextDelta, std::move(text)); }
    static AgentEvent toolCall(QString name, QString id, QString input)
    {
        AgentEvent e;
        e.kind = Kind::ToolCall;
        e.name = std::move(name);
        e.id = std::move(id);
        e.input = std::move(input);
        return e;
    }
    static AgentEvent toolResult(QString name, QString id, QString content, bool isError,
        std::optional<FileWriteRecord> fileWrite = std::nullopt, std::shared_ptr<LateToolOutcome> late = nullptr)
    {
        AgentEvent e;
        e.kind = Kind::ToolResult;
        e.name = std::move(name);
        e.id = std::move(id);
        e.content = std::move(content);
        e.isError = isError;
        e.fileWrite = std::move(fileWrite);
        e.late = std::move(late);
        return e;
    }
    static AgentEvent toolConfirmationNeeded(QString name, QString id, QString input)
    {
        AgentEvent e = toolCall(std::move(name), std::move(id), std::move(input));
        e.kind = Kind::ToolConfirmationNeeded;
        return e;
    }
    static AgentEvent planCreated(QString text) { return withText(Kind::PlanCreated, std::move(text)); }
    static AgentEvent reflectionNote(QString text) { return withText(Kind::ReflectionNote, std::move(text)); }
    static AgentEvent retryNote(QString text)
    {
        AgentEvent e = reflectionNote(std::move(text));
        e.discardsAttempt = true;
        return e;
    }
    // What a tool call of an attempt given up for a retry reads as: it never ran, and the
    // request that asked for it was made again.
    static QString retriedCallResult()
    {
        return QStringLiteral("Not run: the reply was cut off and the request was retried.");
    }
    static AgentEvent done(TokenUsage usage)
    {
        AgentEvent e;
        e.kind = Kind::Done;
        e.usage = usage;
        return e;
    }
    static AgentEvent error(QString text) { return withText(Kind::Error, std::move(text)); }

private:
    static AgentEvent withText(Kind kind, QString text)
    {
        AgentEvent e;
        e.kind = kind;
        e.text = std::move(text);
        return e;
    }
};

} // namespace kestrune
