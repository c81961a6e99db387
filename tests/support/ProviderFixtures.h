#pragma once

#include "support/LoopbackHttpServer.h"
#include "support/ModelStreamCollector.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune::test {

// Helpers for the tests of the provider clients, beside RecordedStream.

// The summary line of a reply whose body ended before its turn did.
extern const QString lostConnection;

// The latest ERROR records of the diagnostic log (up to 50), written out first.
QStringList loggedErrors();
// Those of them that record a failed stream of the client logging as `category` ("Ollama", …).
QStringList streamFailures(const QString &category);

// Drains `stream` with the event loop running, closing every connection of `server` after
// each item it delivers (a server that goes away mid-reply).
CollectedStream collectDroppingConnections(ModelResponseStream stream, LoopbackHttpServer &server);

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
