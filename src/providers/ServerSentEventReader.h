#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace kestrune {

// Reads the lines of a server-sent-event reply the way the provider wire formats use them:
// a line starting exactly with "event: " names the kind of the data lines that follow it (until
// the next event line), and a line starting exactly with "data: " carries one payload. Every
// other line (blank lines, comments, "data:" without the blank, other fields) carries nothing.
// Feed it the lines of a StreamLineSplitter; the event kind is kept across lines and read boundaries.
class ServerSentEventReader {
public:
    struct DataLine {
        QByteArrayView event; // the most recent event kind, empty before the first event line
        QByteArrayView payload; // the rest of the data line, untrimmed
    };

    // The data line's payload with its event kind, or nothing for any other line. The views
    // are valid until the next call or until `line` goes away.
    std::optional<DataLine> read(QByteArrayView line);

    QByteArrayView currentEvent() const { return QByteArrayView(m_event.constData(), m_event.size()); }

    // The payload of a "data: " line, for formats that have no event kinds.
    static std::optional<QByteArrayView> dataPayload(QByteArrayView line);

private:
    QByteArray m_event;
};

} // namespace kestrune
