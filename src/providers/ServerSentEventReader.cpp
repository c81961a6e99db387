/*
 * Sorts single reply lines by their exact prefix: an event line updates the remembered kind and
 * yields nothing, a data line yields a view of its payload.
 */
#include "providers/ServerSentEventReader.h"

#include <cstring>

namespace kestrune {

namespace {
constexpr QByteArrayView eventPrefix("event: ");
constexpr QByteArrayView dataPrefix("data: ");
} // namespace

std::optional<ServerSentEventReader::DataLine> ServerSentEventReader::read(QByteArrayView line)
{
    if (line.startsWith(dataPrefix))
        return DataLine {currentEvent(), line.sliced(dataPrefix.size())};
    // "event: ping" stores the four bytes "ping"; a bare "event: " stores an empty kind, which
    // replaces the earlier one.
    if (line.startsWith(eventPrefix)) {
        const QByteArrayView kind = line.sliced(eventPrefix.size());
        // Reuses the buffer: resizing within its capacity does not allocate.
        m_event.resize(kind.size());
        if (!kind.isEmpty())
            std::memcpy(m_event.data(), kind.data(), size_t(kind.size()));
    }
    return std::nullopt;
}

std::optional<QByteArrayView> ServerSentEventReader::dataPayload(QByteArrayView line)
{
    if (line.startsWith(dataPrefix))
        return line.sliced(dataPrefix.size());
    return std::nullopt;
}

} // namespace kestrune
