/*
 * Loads recorded reply bodies and replays them in pieces, to show that decoding doesn't depend on
 * where the network cuts them. A body passes from fixture() through withLineEnds() to one of the
 * cutting functions, and decode() runs a handler over the resulting pieces.
 */
#include "support/RecordedStream.h"

#include "providers/StreamBodyReader.h"
#include "support/LoopbackHttpServer.h"

#include <QFile>
#include <QTest>

namespace kestrune::test::RecordedStream {

QByteArray fixture(const QString &dir, const QString &name)
{
    QFile file(QStringLiteral(KESTRUNE_TEST_DATA_DIR "/") + dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s/%s", qPrintable(dir), qPrintable(name));
    return file.readAll();
}

void addPayloadRows(const QString &dir, const QString &name)
{
    for (const QByteArray &line : fixture(dir, name).split('\n')) {
        // Only the first bar separates, so "a | b | c" gives row "a" with payload "b | c". Lines
        // without a bar or without a name are skipped.
        const qsizetype bar = line.indexOf(" | ");
        if (!line.startsWith('#') && bar > 0)
            QTest::newRow(line.left(bar).constData()) << line.mid(bar + 3);
    }
}

QByteArray withLineEnds(const QByteArray &body, const QByteArray &lineEnd)
{
    QByteArray out = body;
    // CR LF is reduced to LF first; otherwise a CR LF body would come out with CR CR LF.
    return out.replace("\r\n", "\n").replace("\n", lineEnd);
}

QList<QByteArray> eventsOf(const QByteArray &body, const QByteArray &lineEnd)
{
    QList<QByteArray> events;
    const QByteArray separator = lineEnd + lineEnd;
    qsizetype from = 0;
    while (from < body.size()) {
        const qsizetype end = body.indexOf(separator, from);
        // The separator stays with its event, and a tail without one becomes the last piece, so
        // the pieces joined give the body again.
        const qsizetype to = end < 0 ? body.size() : end + separator.size();
        events.append(body.mid(from, to - from));
        from = to;
    }
    return events;
}

QList<QList<QByteArray>> sampleCuts(const QByteArray &body, qsizetype pieceSize, int parts)
{
    QList<QList<QByteArray>> cuts = {LoopbackHttpServer::cutEvery(body, pieceSize)};
    // For 800 bytes and 8 parts the cuts fall at 101, 202 and so on up to 707.
    for (int i = 1; i < parts; ++i)
        cuts.append(LoopbackHttpServer::cutAt(body, body.size() * i / parts + i));
    return cuts;
}

QList<QList<QByteArray>> eventStreamReplays(const QByteArray &body, const QByteArray &lineEnd)
{
    QList<QList<QByteArray>> replays = sampleCuts(body, 29, 8);
    replays.prepend(eventsOf(body, lineEnd));
    if (lineEnd == "\r\n")
        replays.append(LoopbackHttpServer::cutAt(body, body.indexOf("\r\n") + 1));
    return replays;
}

CollectedStream decode(StreamLineHandler &handler, const QList<QByteArray> &pieces)
{
    ModelResponseStream out;
    StreamBodyReader body(handler, out);
    try {
        for (const QByteArray &piece : pieces)
            body.feed(piece);
        body.finish();
        out.finish();
    } catch (...) {
        // A failure while feeding or finishing becomes the stream's own end, so collectAll()
        // reports it after the items already produced.
        out.fail(std::current_exception());
    }
    return collectAll(out);
}

std::optional<qsizetype> firstDifferingCut(const QByteArray &body, const Reading &read, const QStringList &expected)
{
    // The bound is inclusive, to try the cut after the last byte; `read` runs up to size + 1
    // times.
    for (qsizetype at = 0; at <= body.size(); ++at) {
        if (read(LoopbackHttpServer::cutAt(body, at)) != expected)
            return at;
    }
    return std::nullopt;
}

} // namespace kestrune::test::RecordedStream
