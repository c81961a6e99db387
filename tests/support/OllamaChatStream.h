#pragma once

#include "support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kestrune::test {

// Ollama's /api/chat replies for the tests that drive the chat window over a local model on
// the loopback server, and the view that window hosts.

inline const QString kChatWindowView = QStringLiteral("qrc:/Kestrune/chat/CommandPaletteView.qml");

// One line of the stream carrying `message`; the closing one (`done`) with its reason and counts.
QByteArray ollamaLine(const QJsonObject &message, bool done);
// A line of the assistant's text.
QByteArray ollamaContent(const QString &text, bool done = false);
// A reply that says `words` a piece at a time, `pauseMs` apart, and ends.
LoopbackHttpServer::Response ollamaAnswer(const QStringList &words, int pauseMs);
// A reply that asks for `calls` (each {"function": {"name", "arguments"}}) and ends.
LoopbackHttpServer::Response ollamaToolCalls(const QJsonArray &calls);

} // namespace kestrune::test
