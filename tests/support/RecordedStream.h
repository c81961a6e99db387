#pragma once

#include "providers/StreamLineHandler.h"
#include "support/ModelStreamCollector.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kestrune::test {

// Recorded provider replies for the stream tests: reading them from tests/data, changing their
// line ends, splitting them into events, and running a line handler over them without the network.
namespace RecordedStream {

// tests/data/<dir>/<name>; fails the test run when the file is missing.
QByteArray fixture(const QString &dir, const QString &name);
// The body with every line end (CR LF or LF) replaced by `lineEnd`.
QByteArray withLineEnds(const QByteArray &body, const QByteArray &lineEnd);
// The body split after each blank line, one event per piece, as a server writes them.
QList<QByteArray> eventsOf(const QByteArray &body, const QByteArray &lineEnd);
// The pieces read by `handler` the way the request frame reads a 200 reply: lines, then the
// handler's closing at the end of the body; its items and how it ended.
CollectedStream decode(StreamLineHandler &handler, const QList<QByteArray> &pieces);

} // namespace RecordedStream

} // namespace kestrune::test
