#pragma once

#include "providers/AnthropicProvider.h"
#include "providers/GeminiProvider.h"
#include "providers/OllamaProvider.h"
#include "providers/OpenAIProvider.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordedStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <utility>

// What the providers' turn rules make of a request body, and real clients of each wire format
// over a loopback server replaying recorded replies.
namespace kestrune::test {

// The "messages" of a request body, as a provider's encoder writes it for `history`.
inline QJsonArray bodyMessages(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(QLatin1String("messages")).toArray();
}

inline QSet<QString> idsOf(const QJsonArray &blocks, const QString &type, const QString &idKey)
{
    QSet<QString> ids;
    for (const QJsonValue &block : blocks) {
        if (block[QLatin1String("type")].toString() == type)
            ids.insert(block[idKey].toString());
    }
    return ids;
}

// What breaks the Anthropic rules in `messages` (empty when nothing does): turns alternate from
// the user's, and the turn after each tool use begins with one result for each of them.
inline QString anthropicFault(const QJsonArray &messages)
{
    QString expected = QStringLiteral("user");
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonObject message = messages[i].toObject();
        const QString role = message[QLatin1String("role")].toString();
        if (role != expected)
            return QStringLiteral("turn %1 is %2, not %3").arg(i).arg(role, expected);
        expected = role == QLatin1String("user") ? QStringLiteral("assistant") : QStringLiteral("user");
        const QJsonArray content = message[QLatin1String("content")].toArray();
        const QSet<QString> uses = idsOf(content, QStringLiteral("tool_use"), QStringLiteral("id"));
        if (uses.isEmpty())
            continue;
        const QJsonArray next = messages.at(i + 1)[QLatin1String("content")].toArray();
        QSet<QString> answered;
        for (const QJsonValue &block : next) {
            if (block[QLatin1String("type")].toString() != QLatin1String("tool_result"))
                break;
            answered.insert(block[QLatin1String("tool_use_id")].toString());
        }
        if (answered != uses || idsOf(next, QStringLiteral("tool_result"), QStringLiteral("tool_use_id")) != uses)
            return QStringLiteral("the tool uses of turn %1 are not answered first in the next").arg(i);
    }
    return {};
}

// The same for the OpenAI form: the tool calls of an assistant message are answered by the
// "tool" messages right after it, and no tool message answers anything else.
inline QString openAIFault(const QJsonArray &messages)
{
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonObject message = messages[i].toObject();
        if (message[QLatin1String("role")].toString() == QLatin1String("tool"))
            return QStringLiteral("message %1 answers no call before it").arg(i);
        QSet<QString> calls;
        for (const QJsonValue &call : message[QLatin1String("tool_calls")].toArray())
            calls.insert(call[QLatin1String("id")].toString());
        QSet<QString> answered;
        while (i + 1 < messages.size() && messages[i + 1][QLatin1String("role")].toString() == QLatin1String("tool"))
            answered.insert(messages[++i][QLatin1String("tool_call_id")].toString());
        if (answered != calls)
            return QStringLiteral("the calls before message %1 are not all answered").arg(i + 1);
    }
    return {};
}

// The client of one wire format, talking to `server`.
inline ModelProviderPtr servedClient(const QString &format, const LoopbackHttpServer &server)
{
    const QUrl url(server.baseUrl());
    if (format == QLatin1String("anthropic"))
        return std::make_shared<AnthropicProvider>(
            QStringLiteral("anthropic"), QStringLiteral("Anthropic"), QStringLiteral("k"), url);
    if (format == QLatin1String("openai"))
        return std::make_shared<OpenAIProvider>(
            QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("k"), url);
    if (format == QLatin1String("gemini"))
        return std::make_shared<GeminiProvider>(
            QStringLiteral("gemini"), QStringLiteral("Google Gemini"), QStringLiteral("k"), url);
    return std::make_shared<OllamaProvider>(QStringLiteral("ollama"), QStringLiteral("Ollama (Local)"), url);
}

// A recorded reply of that format: "text_only" or "truncated" (cut mid-answer, with no end).
inline LoopbackHttpServer::Response recordedReply(const QString &format, const QString &name)
{
    const bool lines = format == QLatin1String("ollama");
    const QByteArray body
        = RecordedStream::fixture(format, name + (lines ? QStringLiteral(".ndjson") : QStringLiteral(".sse")));
    return LoopbackHttpServer::Response::inPieces(
        200, lines ? "application/x-ndjson" : "text/event-stream", LoopbackHttpServer::cutEvery(body, 64));
}

// What breaks the turn rules of `format` in a request body (empty when nothing does): the first
// turn is the user's, no text is empty, every call is answered right after its turn, and no
// call id is used twice.
inline QString turnRuleFault(const QString &format, const QByteArray &body)
{
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    if (format == QLatin1String("gemini")) {
        const QJsonArray contents = request[QLatin1String("contents")].toArray();
        for (qsizetype i = 0; i < contents.size(); ++i) {
            const QString role = contents[i][QLatin1String("role")].toString();
            if (i == 0 && role != QLatin1String("user"))
                return QStringLiteral("the first turn is %1").arg(role);
            qsizetype calls = 0;
            for (const QJsonValue &part : contents[i][QLatin1String("parts")].toArray()) {
                if (part.toObject().contains(QLatin1String("text"))
                    && part[QLatin1String("text")].toString().trimmed().isEmpty())
                    return QStringLiteral("turn %1 has an empty text").arg(i);
                calls += part.toObject().contains(QLatin1String("functionCall"));
            }
            if (calls == 0)
                continue;
            qsizetype answers = 0;
            for (const QJsonValue &part : contents.at(i + 1)[QLatin1String("parts")].toArray())
                answers += part.toObject().contains(QLatin1String("functionResponse"));
            if (answers != calls)
                return QStringLiteral("the calls of turn %1 are not answered next").arg(i);
        }
        return contents.isEmpty() ? QStringLiteral("no turns") : QString();
    }
    QJsonArray messages = request[QLatin1String("messages")].toArray();
    if (!messages.isEmpty() && messages.first()[QLatin1String("role")].toString() == QLatin1String("system"))
        messages.removeFirst();
    if (messages.isEmpty() || messages.first()[QLatin1String("role")].toString() != QLatin1String("user"))
        return QStringLiteral("the first turn is not the user's");
    QSet<QString> ids;
    for (const QJsonValue &message : messages) {
        const QJsonValue content = message[QLatin1String("content")];
        const bool calls = !message[QLatin1String("tool_calls")].toArray().isEmpty();
        if (content.isString() && content.toString().trimmed().isEmpty() && !calls)
            return QStringLiteral("an empty message");
        for (const QJsonValue &block : content.toArray()) {
            if (block[QLatin1String("type")].toString() == QLatin1String("text")
                && block[QLatin1String("text")].toString().trimmed().isEmpty())
                return QStringLiteral("an empty text block");
            if (block[QLatin1String("type")].toString() == QLatin1String("tool_use")) {
                const QString id = block[QLatin1String("id")].toString();
                if (id.isEmpty() || std::exchange(ids, ids + QSet<QString> {id}).contains(id))
                    return QStringLiteral("tool use id '%1' empty or used twice").arg(id);
            }
        }
        for (const QJsonValue &call : message[QLatin1String("tool_calls")].toArray()) {
            const QString id = call[QLatin1String("id")].toString();
            if (format == QLatin1String("openai")
                && (id.isEmpty() || std::exchange(ids, ids + QSet<QString> {id}).contains(id)))
                return QStringLiteral("tool call id '%1' empty or used twice").arg(id);
        }
    }
    if (format == QLatin1String("anthropic"))
        return anthropicFault(messages);
    if (format == QLatin1String("openai"))
        return openAIFault(messages);
    return {};
}

} // namespace kestrune::test
