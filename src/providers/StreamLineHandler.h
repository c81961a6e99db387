#pragma once

#include "core/ModelProvider.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <exception>

namespace kestrune {

// What one provider adds to the shared request frame (ProviderStream) for one call: how to
// read the lines of an accepted reply, how to close the turn, and its own error values. One
// object per call; it holds that call's reader state and is used on one thread only.
class StreamLineHandler {
public:
    enum class Next {
        Continue, // keep reading
        Stop, // the turn is complete and its closing items are pushed: stop reading now
        // The turn is complete but for its closing item, which may still take a count from the
        // lines that follow (a usage record after the finish): keep reading until the handler
        // stops, the body ends or the reply falls quiet for the frame's settle time; then
        // finish() closes the turn, also when the connection broke off.
        Settle,
    };

    virtual ~StreamLineHandler() = default;

    // One line of a reply with status 200, without its line break (blank lines included).
    // May push items; throws the provider's error to fail the stream.
    virtual Next handleLine(QByteArrayView line, const ModelResponseStream &out) = 0;

    // The body ended without a Stop, or a settling reply fell quiet: push the closing items
    // (the one ModelDone), or throw.
    virtual void finish(const ModelResponseStream &out) = 0;

    // The error of a reply whose status is not 200; `body` is its lines joined with line feeds.
    virtual std::exception_ptr refusedError(int statusCode, const QByteArray &body) const = 0;

    // The error of a reply that is not an HTTP reply.
    virtual std::exception_ptr invalidResponseError() const = 0;
    // The streaming error of an accepted reply that broke off, with `detail` saying why.
    virtual std::exception_ptr streamingError(const QString &detail) const = 0;

protected:
    // The detail of the streaming error of an accepted reply whose body ended before its turn.
    static QString cutOffDetail()
    {
        return QStringLiteral("The network connection was lost before the reply was complete.");
    }
};

} // namespace kestrune
