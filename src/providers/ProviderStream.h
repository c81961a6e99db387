#pragma once

#include "core/CancellationToken.h"
#include "core/ModelProvider.h"
#include "providers/StreamLineHandler.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

namespace kestrune {

// One prepared provider request: where and what to POST, and the handler of its reply.
struct ProviderRequest {
    QNetworkRequest request; // URL and headers
    QByteArray body;
    std::unique_ptr<StreamLineHandler> handler;
};

// The request frame every model provider shares: one POST through the shared HTTP client,
// the reply read incrementally and split into lines for the provider's handler, an idle
// time-out, cancellation, the status check with the refused body, and the failure path.
//
// start() returns the stream at once and never throws. The request runs as a coroutine on the
// calling (main) thread:
//  - prepare() runs first, inside the request; what it throws (a missing key, say) fails the
//    stream like any other error.
//  - A status other than exactly 200 reads the whole body, joins its lines and fails the
//    stream with handler->refusedError().
//  - Status 200 hands each line to handler->handleLine() as it arrives, then calls
//    handler->finish() at the end of the body, then finishes the stream.
//  - No data for `idleTimeout` (scaled by Delay), while connecting or between two pieces of
//    the body, aborts the request with NetworkError::timedOut().
//  - Once the handler settles (the turn is complete but for its closing item), the reply may
//    stay quiet for `settleTimeout` only (scaled by Delay); then, or when the body ends or
//    breaks off, handler->finish() closes the turn without an error.
//  - A connection refused or a host not found names the provider and the address tried
//    (connectionFailure()).
//  - Every failure writes one ERROR record "Stream failed: <description>" in the provider's
//    category and then fails the stream with the same error. Items pushed before stay delivered.
//  - Cancelling the stream (its consumer) or `cancel` aborts the request: nothing more is
//    delivered, nothing is logged.
// Exactly one attempt is made; retries belong to the caller.
class ProviderStream {
public:
    static constexpr std::chrono::milliseconds defaultIdleTimeout {std::chrono::seconds(120)};
    static constexpr std::chrono::milliseconds defaultSettleTimeout {std::chrono::seconds(2)};

    struct Options {
        QString logCategory; // the provider's name: "Anthropic", "OpenAI", …
        std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
        std::chrono::milliseconds settleTimeout = defaultSettleTimeout;
        // Named in a failure to connect, with where to mend it: the provider as the user knows
        // it, the address tried, and whether that address is the user's own setting (a
        // server of their own) or the provider's fixed one. No name: the bare text.
        QString displayName;
        QUrl address;
        bool addressInSettings = false;
    };

    // The text of a failure to reach the server at all, naming the provider, the address and
    // where to mend it; it keeps the transport's own sentence first.
    static QString connectionFailure(const QString &transportText, const Options &options);

    using Prepare = std::function<ProviderRequest()>;

    static ModelResponseStream start(Options options, Prepare prepare, CancellationToken cancel);
};

} // namespace kestrune
