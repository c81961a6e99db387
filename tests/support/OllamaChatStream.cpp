/*
 * Builds streamed chat replies as newline-delimited JSON, one object per line, for the loopback
 * server to send in timed pieces. ollamaLine() makes the envelope, ollamaContent() puts assistant
 * text in it, and the two reply builders string such lines together and finish with a line marked
 * done.
 */
#include "support/OllamaChatStream.h"

#include <QJsonDocument>

namespace kestrune::test {

QByteArray ollamaLine(const QJsonObject &message, bool done)
{
    QJsonObject object {{QStringLiteral("model"), QStringLiteral("llama3.2")},
        {QStringLiteral("created_at"), QStringLiteral("2025-06-03T09:14:02Z")}, {QStringLiteral("message"), message},
        {QStringLiteral("done"), done}};
    // Only the closing line has the reason and the counts, fixed at 120 and 12 so that a test can
    // expect exact usage.
    if (done) {
        object.insert(QStringLiteral("done_reason"), QStringLiteral("stop"));
        object.insert(QStringLiteral("prompt_eval_count"), 120);
        object.insert(QStringLiteral("eval_count"), 12);
    }
    // Compact JSON holds no raw line break, so the added one marks the end of the object.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray ollamaContent(const QString &text, bool done)
{
    return ollamaLine({{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), text}}, done);
}

LoopbackHttpServer::Response ollamaAnswer(const QStringList &words, int pauseMs)
{
    QList<QByteArray> pieces;
    for (const QString &word : words)
        pieces.append(ollamaContent(word));
    // The closing line has empty content: two words make three pieces, and an empty list still
    // gives a complete reply.
    pieces.append(ollamaContent(QString(), true));
    return LoopbackHttpServer::Response::inPieces(200, "application/x-ndjson", pieces, pauseMs);
}

LoopbackHttpServer::Response ollamaToolCalls(const QJsonArray &calls)
{
    const QJsonObject message {{QStringLiteral("role"), QStringLiteral("assistant")},
        {QStringLiteral("content"), QString()}, {QStringLiteral("tool_calls"), calls}};
    return LoopbackHttpServer::Response::inPieces(
        200, "application/x-ndjson", {ollamaLine(message, false), ollamaContent(QString(), true)}, 5);
}

} // namespace kestrune::test
