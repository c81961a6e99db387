#pragma once

#include "providers/StreamLineSplitter.h"
#include "providers/StreamLineHandler.h"

namespace kestrune {

// The body of an accepted reply as it arrives: splits it into lines and hands each to the
// provider's handler, until the handler stops or the consumer cancels the stream. The request
// frame feeds it the network pieces; tests and benchmarks feed it recorded bodies directly.
class StreamBodyReader {
public:
    StreamBodyReader(StreamLineHandler &handler, ModelResponseStream out)
        : m_handler(handler)
        , m_out(std::move(out))
    {
    }

    // Returns false once no more lines are wanted (the turn stopped or the consumer left).
    // The handler's errors propagate.
    bool feed(QByteArrayView piece);
    // The body ended: the last unterminated line, then the handler's closing items.
    void finish();

    bool wantsMore() const { return !m_stopped && !m_out.isCancelled(); }
    // The handler said the turn is complete and waits only for trailing lines.
    bool settling() const { return m_settling; }

private:
    void handleLine(QByteArrayView line);

    StreamLineHandler &m_handler;
    ModelResponseStream m_out;
    StreamLineSplitter m_splitter;
    bool m_stopped = false;
    bool m_settling = false;
};

} // namespace kestrune
