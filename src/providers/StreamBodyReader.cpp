/*
 * Drives one reply body through the splitter into the handler: feed() for each piece while it
 * returns true, then finish() once. A stopped handler or a cancelled consumer turns both into
 * no-ops.
 */
#include "providers/StreamBodyReader.h"

namespace kestrune {

void StreamBodyReader::handleLine(QByteArrayView line)
{
    // The consumer may cancel while a line is handled; later lines then reach nobody.
    if (!wantsMore())
        return;
    switch (m_handler.handleLine(line, m_out)) {
    case StreamLineHandler::Next::Continue:
        break;
    case StreamLineHandler::Next::Stop:
        m_stopped = true;
        break;
    case StreamLineHandler::Next::Settle:
        m_settling = true;
        break;
    }
}

bool StreamBodyReader::feed(QByteArrayView piece)
{
    if (!wantsMore())
        return false;
    try {
        m_splitter.feed(piece, [this](QByteArrayView line) { handleLine(line); });
    } catch (const StreamLineSplitter::LineTooLong &) {
        std::rethrow_exception(m_handler.streamingError(QStringLiteral("The reply sent a line longer than 16 MiB.")));
    }
    return wantsMore();
}

void StreamBodyReader::finish()
{
    if (!wantsMore())
        return;
    // The splitter's finish() has no length check, so LineTooLong cannot arise here.
    m_splitter.finish([this](QByteArrayView line) { handleLine(line); });
    // The last line may itself stop the turn; closing it again would push a second ModelDone.
    if (wantsMore())
        m_handler.finish(m_out);
}

} // namespace kestrune
