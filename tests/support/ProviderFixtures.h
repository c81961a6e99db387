#pragma once

#include "providers/StreamLineHandler.h"
#include "support/ModelStreamCollector.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune::test {

// Helpers shared by the tests of the provider clients.

// A file of tests/data/<folder>/, read whole; a missing file stops the test program.
QByteArray providerFixture(const QString &folder, const QString &name);

// The summary of a stream with each generated tool-use id "<prefix>-<UUID>" written as
// "<prefix>-<id>". An id whose UUID is not in the upper-case 36-character form stays as it is,
// so a comparison shows it.
QStringList summaryWithStableIds(const CollectedStream &stream, const QString &prefix);

// An accepted reply's body read without the network, by the same line reading and closing as
// the request frame.
CollectedStream decodeBody(StreamLineHandler &handler, const QList<QByteArray> &pieces);

// A conversation with every kind of block and role, and two tool definitions (one property
// with allowed values, one tool without properties), for the request tests of the clients
// that send plain texts (Ollama, Zunfa).
QList<Message> mixedConversation();
QList<ToolDefinition> sampleTools();

// A loopback port on which nothing listens (it was free a moment ago).
quint16 unusedLoopbackPort();

} // namespace kestrune::test
