#include "support/RecordedStream.h"

#include "providers/StreamBodyReader.h"

#include <QFile>

namespace kestrune::test::RecordedStream {

QByteArray fixture(const QString &dir, const QString &name)
{
    QFile file(QStringLiteral(KESTRUNE_TEST_DATA_DIR "/") + dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s/%s", qPrintable(dir), qPrintable(name));
    return file.readAll();
}

QByteArray withLineEnds(const QByteArray &body, const QByteArray &lineEnd)
{
    QByteArray out = body;
    return out.replace("\r\n", "\n").replace("\n", lineEnd);
}

QList<QByteArray> eventsOf(const QByteArray &body, const QByteArray &lineEnd)
{
    QList<QByteArray> events;
    const QByteArray separator = lineEnd + lineEnd;
    qsizetype from = 0;
    while (from < body.size()) {
        const qsizetype end = body.indexOf(separator, from);
        const qsizetype to = end < 0 ? body.size() : end + separator.size();
        events.append(body.mid(from, to - from));
        from = to;
    }
    return events;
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
        out.fail(std::current_exception());
    }
    return collectAll(out);
}

} // namespace kestrune::test::RecordedStream
