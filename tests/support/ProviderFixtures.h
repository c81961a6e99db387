#pragma once

#include "support/ModelStreamCollector.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune::test {

// Helpers for the tests of the local-server clients (Ollama, Zunfa), beside RecordedStream.

// The summary of a stream with each generated tool-use id "<prefix>-<UUID>" written as
// "<prefix>-<id>". An id whose UUID is not in the upper-case 36-character form stays as it is,
// so a comparison shows it.
QStringList summaryWithStableIds(const CollectedStream &stream, const QString &prefix);

// A conversation with every kind of block and role, and two tool definitions (one property
// with allowed values, one tool without properties), for the request tests of the clients
// that send plain texts (Ollama, Zunfa).
QList<Message> mixedConversation();
QList<ToolDefinition> sampleTools();

// A loopback port on which nothing listens (it was free a moment ago).
quint16 unusedLoopbackPort();

} // namespace kestrune::test
