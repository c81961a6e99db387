#pragma once

#include "providers/ProviderError.h"

namespace kestrune {

// The errors of the OpenAI client; what() is the text the user sees. The texts name OpenAI
// whichever compatible host the provider serves.
class OpenAIError : public ProviderError {
public:
    static OpenAIError httpError(int statusCode, const QString &message);
    static OpenAIError streamingError(const QString &message);
    static OpenAIError noAPIKey();
    static OpenAIError invalidResponse();

private:
    using ProviderError::ProviderError;
};

} // namespace kestrune
