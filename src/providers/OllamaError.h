#pragma once

#include "providers/ProviderError.h"

namespace kestrune {

// The errors of the Ollama client; what() is the text the user sees.
class OllamaError : public ProviderError {
public:
    static OllamaError httpError(int statusCode, const QString &message);
    static OllamaError invalidResponse();
    // An accepted reply that stopped before the turn was complete.
    static OllamaError streamingError(const QString &message);

private:
    using ProviderError::ProviderError;
};

} // namespace kestrune
