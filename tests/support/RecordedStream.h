#pragma once

#include "providers/StreamLineHandler.h"
#include "support/ModelStreamCollector.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrune::test {

// Recorded provider replies for the stream tests: reading them from tests/data, changing their
// line ends, splitting them into events and cuts, and running a line handler over them without
// the network.
namespace RecordedStream {

// tests/data/<dir>/<name>; fails the test run when the file is missing.
QByteArray fixture(const QString &dir, const QString &name);
// One Qt Test row per "<row name> | <payload>" line of tests/data/<dir>/<name> (lines starting
// with # are comments), into the data column the caller added.
void addPayloadRows(const QString &dir, const QString &name);
// The body with every line end (CR LF or LF) replaced by `lineEnd`.
QByteArray withLineEnds(const QByteArray &body, const QByteArray &lineEnd);
// The body split after each blank line, one event per piece, as a server writes them.
QList<QByteArray> eventsOf(const QByteArray &body, const QByteArray &lineEnd);
// A sample of ways to cut the body for a replay: into pieces of `pieceSize` bytes, then in two
// at `parts - 1` points spread over it (each a little past its share, to vary the cut).
QList<QList<QByteArray>> sampleCuts(const QByteArray &body, qsizetype pieceSize, int parts);
// The replays of an event-stream body with `lineEnd`: one piece per event, the sample cuts (29-byte
// pieces, 7 points), and with CR LF line ends a cut between the CR and the LF of the first.
QList<QList<QByteArray>> eventStreamReplays(const QByteArray &body, const QByteArray &lineEnd);
// The pieces read by `handler` the way the request frame reads a 200 reply: lines, then the
// handler's closing at the end of the body; its items and how it ended.
CollectedStream decode(StreamLineHandler &handler, const QList<QByteArray> &pieces);
// The first position at which cutting the body in two makes `read` give other than `expected`;
// nothing when every cut, from before the first byte to after the last, gives `expected`.
using Reading = std::function<QStringList(const QList<QByteArray> &pieces)>;
std::optional<qsizetype> firstDifferingCut(const QByteArray &body, const Reading &read, const QStringList &expected);

} // namespace RecordedStream

} // namespace kestrune::test
