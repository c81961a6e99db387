#pragma once

#include "providers/ProviderError.h"

namespace kestrune {

// The errors of the Gemini client; what() is the text the user sees. streamingError covers a
// reply cut off before its end and a prompt the service blocked.
class GeminiError : public ProviderError {
public:
    static GeminiError httpError(int statusCode, const QString &message);
    static GeminiError streamingError(const QString &message);
    static GeminiError noAPIKey();
    static GeminiError invalidResponse();

private:
    using ProviderError::ProviderError;
};

} // namespace kestrune
