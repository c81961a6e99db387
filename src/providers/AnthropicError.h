#pragma once

#include "providers/ProviderError.h"

namespace kestrune {

// The errors of the Anthropic client; what() is the text the user sees.
class AnthropicError : public ProviderError {
public:
    static AnthropicError httpError(int statusCode, const QString &message);
    static AnthropicError streamingError(const QString &message);
    static AnthropicError noAPIKey();
    static AnthropicError invalidResponse();

private:
    using ProviderError::ProviderError;
};

} // namespace kestrune
