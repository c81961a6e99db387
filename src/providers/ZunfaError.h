#pragma once

#include "providers/ProviderError.h"

namespace kestrune {

// The errors of the Zunfa client; what() is the text the user sees.
class ZunfaError : public ProviderError {
public:
    static ZunfaError httpError(int statusCode, const QString &message);
    static ZunfaError invalidResponse();
    // An accepted reply that stopped before the turn was complete.
    static ZunfaError streamingError(const QString &message);

private:
    using ProviderError::ProviderError;
};

} // namespace kestrune
