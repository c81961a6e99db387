/*
 * Builds each Ollama error from its kind, status, bare message and display text.
 */
#include "providers/OllamaError.h"

namespace kestrune {

OllamaError OllamaError::httpError(int statusCode, const QString &message)
{
    // arg runs before the message is appended, so a "%1" inside the message stays untouched.
    return OllamaError(
        Kind::HttpError, statusCode, message, QStringLiteral("Ollama error (%1): ").arg(statusCode) + message);
}

OllamaError OllamaError::invalidResponse()
{
    return OllamaError(Kind::InvalidResponse, 0, QString(), QStringLiteral("Invalid response from Ollama"));
}

OllamaError OllamaError::streamingError(const QString &message)
{
    return OllamaError(Kind::StreamingError, 0, message, QStringLiteral("Streaming error: ") + message);
}

} // namespace kestrune
