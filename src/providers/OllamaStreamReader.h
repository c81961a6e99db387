#pragma once

#include "providers/StreamLineHandler.h"

#include <QJsonObject>
#include <QString>

namespace kestrune {

// Reads one accepted Ollama chat reply, one JSON object per line: text as it arrives, a tool
// use for each tool call as soon as its line is read, and the turn's end at the line whose
// "done" is true. Lines without the expected shape are skipped.
class OllamaStreamReader : public StreamLineHandler {
public:
    Next handleLine(QByteArrayView line, const ModelResponseStream &out) override;
    void finish(const ModelResponseStream &out) override;
    std::exception_ptr refusedError(int statusCode, const QByteArray &body) const override;
    std::exception_ptr invalidResponseError() const override;
    std::exception_ptr streamingError(const QString &detail) const override;

    // The tool input written for a call's "arguments": an object or array as compact JSON, a
    // text as it is (servers that send the arguments as encoded JSON), anything else as "{}".
    static QString toolInput(const QJsonValue &arguments);

private:
    void readMessage(const QJsonObject &message, const ModelResponseStream &out);

    bool m_sawToolUse = false; // servers stream tool calls on lines before the done line
    QString m_serverError; // the last line that carried only an "error"
};

} // namespace kestrune
