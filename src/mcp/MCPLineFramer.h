#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>
#include <optional>
#include <variant>

namespace kestrune {

// Cuts a server's standard output into lines at each line feed. Only the newly fed bytes are
// searched, so a long line costs linear time however it is split. A line longer than
// `maxLineBytes` is dropped as it arrives, keeping only its first and last bytes, so a
// hostile server cannot make the client hold more than one limit's worth of a line.
class MCPLineFramer {
public:
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;
    static constexpr qsizetype keptEdgeBytes = 256;

    // A line over the limit: its first and last bytes, and its full size.
    struct Oversized {
        QByteArray head;
        QByteArray tail;
        qint64 size = 0;
    };
    // A line as the pieces it arrived in: a long line is joined where its decoding runs, so
    // neither growing nor joining a buffer of megabytes holds up the reading thread.
    struct Line {
        QByteArrayList parts;
        qsizetype size = 0;
        QByteArray joined() const { return parts.size() == 1 ? parts.first() : parts.join(); }
    };
    using Piece = std::variant<Line, Oversized>;

    // The complete lines in `bytes` (with what was buffered before), in order; empty lines
    // are skipped. A carriage return before the line feed stays in the line.
    QList<Piece> feed(QByteArrayView bytes);

    // Bytes of an unfinished line held now.
    qsizetype buffered() const { return m_line.size; }

    // The top-level integer "id" of a JSON object whose text begins with `head` or ends with
    // `tail`, as far as it can be read from those bytes alone.
    static std::optional<qint64> readableId(const Oversized &line);

private:
    void keepHead(QByteArrayView bytes);
    void keepTail(QByteArrayView bytes);

    Line m_line;
    bool m_dropping = false;
    Oversized m_dropped;
};

} // namespace kestrune
