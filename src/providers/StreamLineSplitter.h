#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstring>

namespace kestrune {

// Splits a byte stream that arrives in arbitrary pieces into lines. CR LF, LF and a lone CR
// each end a line; the line is handed on without its line break. A line cut by a read
// boundary is kept until its end arrives, so the result never depends on where the body was
// split. Lines that arrive whole are handed on as views into the caller's buffer, without a copy.
class StreamLineSplitter {
public:
    // No line of a real reply comes near this; a peer that sends bytes without a line break
    // must not grow memory until the process dies.
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;
    // Thrown by feed() when a line grows past maxLineBytes; the partial line is dropped.
    struct LineTooLong { };

    // Calls onLine(QByteArrayView) for every line completed by `chunk`. The view is valid only
    // during the call. Exceptions from onLine propagate; the splitter then stays usable but
    // the rest of `chunk` is dropped.
    template <typename OnLine> void feed(QByteArrayView chunk, OnLine &&onLine);

    // The body ended: hands on a last line that had no line break.
    template <typename OnLine> void finish(OnLine &&onLine);

    bool hasPartialLine() const { return !m_partial.isEmpty(); }

    // The lines of a whole body joined with line feeds, whatever breaks they had (the text of a
    // refused reply): its lines stay lines, so that what reads it, the log's scrubber among
    // them, sees them as the sender wrote them.
    static QByteArray joinLines(QByteArrayView body);

private:
    [[noreturn]] void dropOverlongLine()
    {
        m_partial = QByteArray();
        m_skipLineFeed = false;
        throw LineTooLong {};
    }

    QByteArray m_partial;
    bool m_skipLineFeed = false; // the last piece ended with CR: a leading LF belongs to it
};

template <typename OnLine> void StreamLineSplitter::feed(QByteArrayView chunk, OnLine &&onLine)
{
    const char *data = chunk.data();
    const char *const end = data + chunk.size();
    if (data == end)
        return;
    if (m_skipLineFeed) {
        m_skipLineFeed = false;
        if (*data == '\n')
            ++data;
    }
    while (data < end) {
        // Most streams use LF only: find it first, then look for a CR only in front of it.
        const auto *lf = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
        const char *searchEnd = lf ? lf : end;
        const auto *cr = static_cast<const char *>(std::memchr(data, '\r', size_t(searchEnd - data)));
        const char *lineEnd = cr ? cr : lf;
        if (!lineEnd) {
            if (m_partial.size() + (end - data) > maxLineBytes)
                dropOverlongLine();
            m_partial.append(data, qsizetype(end - data));
            return;
        }
        if (m_partial.size() + (lineEnd - data) > maxLineBytes)
            dropOverlongLine();
        const char *next = lineEnd + 1;
        if (*lineEnd == '\r') {
            if (next < end) {
                if (*next == '\n')
                    ++next;
            } else {
                m_skipLineFeed = true;
            }
        }
        const QByteArrayView line(data, qsizetype(lineEnd - data));
        data = next;
        if (m_partial.isEmpty()) {
            onLine(line);
        } else {
            m_partial.append(line.data(), line.size());
            // Keep the buffer's capacity for the next cut line; hand on a copy-free view.
            const QByteArrayView whole(m_partial.constData(), m_partial.size());
            struct Reset {
                QByteArray &buffer;
                ~Reset() { buffer.resize(0); }
            } reset {m_partial};
            onLine(whole);
        }
    }
}

template <typename OnLine> void StreamLineSplitter::finish(OnLine &&onLine)
{
    m_skipLineFeed = false;
    if (m_partial.isEmpty())
        return;
    const QByteArray last = std::exchange(m_partial, QByteArray());
    onLine(QByteArrayView(last));
}

} // namespace kestrune
