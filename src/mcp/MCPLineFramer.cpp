/*
 * Splits a byte stream into lines held as the chunks they came in, and keeps only the two edges of
 * a line that passes the limit. The state lives between calls: m_line collects a normal line,
 * while m_dropping and m_dropped take over for an oversized one until its line feed comes.
 * readableId() works on those edges alone, so an id may still be found although the line itself is
 * gone.
 */
#include "mcp/MCPLineFramer.h"

#include <QRegularExpression>

namespace kestrune {

// Feeding "ab" and then "c\nd" returns nothing at first, then one Line with the parts "ab" and
// "c", while "d" stays buffered.
QList<MCPLineFramer::Piece> MCPLineFramer::feed(QByteArrayView bytes)
{
    QList<Piece> pieces;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        const QByteArrayView part = bytes.sliced(pos, end - pos);
        if (m_dropping) {
            keepTail(part);
            m_dropped.size += part.size();
        } else if (m_line.size + part.size() > maxLineBytes) {
            m_dropping = true;
            m_dropped = {};
            // Replays the held parts in arrival order, so the head comes from the oldest bytes and
            // the tail from the newest.
            for (const QByteArray &held : std::as_const(m_line.parts)) {
                keepHead(held);
                keepTail(held);
            }
            keepHead(part);
            keepTail(part);
            m_dropped.size = m_line.size + part.size();
            m_line = {}; // give the memory back now, not at the next line
        } else if (!part.isEmpty()) {
            m_line.parts.append(part.toByteArray());
            m_line.size += part.size();
        }
        if (lf < 0)
            break;
        if (m_dropping) {
            pieces.append(std::exchange(m_dropped, {}));
            m_dropping = false;
        } else if (m_line.size > 0) {
            pieces.append(std::exchange(m_line, {}));
        }
        pos = lf + 1;
    }
    return pieces;
}

void MCPLineFramer::keepHead(QByteArrayView bytes)
{
    // Once the head is full the count is 0, so further calls change nothing.
    m_dropped.head.append(bytes.first(std::min(bytes.size(), keptEdgeBytes - m_dropped.head.size())));
}

void MCPLineFramer::keepTail(QByteArrayView bytes)
{
    if (bytes.size() >= keptEdgeBytes) {
        m_dropped.tail = bytes.last(keptEdgeBytes).toByteArray();
        return;
    }
    // A short part pushes out the oldest bytes: a tail of 200 plus a part of 100 makes 300, and
    // the first 44 go.
    m_dropped.tail.append(bytes);
    if (m_dropped.tail.size() > keptEdgeBytes)
        m_dropped.tail.remove(0, m_dropped.tail.size() - keptEdgeBytes);
}

namespace {

std::optional<qint64> integerAt(QByteArrayView text, qsizetype pos)
{
    // The closing "," or "}" must be there, so a number cut off at the edge is not read as a
    // shorter one. Eighteen digits always fit a qint64.
    static const QRegularExpression number(QStringLiteral("\\A\\s*:\\s*(-?\\d{1,18})\\s*[,}]"));
    const auto match = number.match(QString::fromLatin1(text.sliced(pos)));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

// Walks the head from the object's opening brace, tracking strings and nesting, and reads
// an "id" member at the top level.
std::optional<qint64> idInHead(QByteArrayView head)
{
    int depth = 0;
    bool inString = false;
    qsizetype stringStart = 0;
    for (qsizetype i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"') {
                inString = false;
                // integerAt() wants a colon next, so in {"method":"id","id":7} the value "id" is
                // passed over and the member gives 7.
                if (depth == 1 && head.sliced(stringStart, i + 1 - stringStart) == "\"id\"")
                    if (auto id = integerAt(head, i + 1))
                        return id;
            }
        } else if (c == '"') {
            inString = true;
            stringStart = i;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return std::nullopt;
}

// From the end only the last member can be placed for certain: "id" followed by the
// object's closing brace (optionally with "jsonrpc" after it) is the top-level id.
std::optional<qint64> idInTail(QByteArrayView tail)
{
    // Just one closing brace may follow, so the id in {"error":{"id":5}} does not match. The last
    // \s* also takes a carriage return left in the line.
    static const QRegularExpression last(
        QStringLiteral("\"id\"\\s*:\\s*(-?\\d{1,18})\\s*(?:,\\s*\"jsonrpc\"\\s*:\\s*\"2\\.0\"\\s*)?\\}\\s*\\z"));
    const auto match = last.match(QString::fromLatin1(tail));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

} // namespace

std::optional<qint64> MCPLineFramer::readableId(const Oversized &line)
{
    if (auto id = idInHead(line.head))
        return id;
    return idInTail(line.tail);
}

} // namespace kestrune
