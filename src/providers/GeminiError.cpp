/*
 * Builds the Gemini client's errors, each from a kind, a status, the bare detail and a full text.
 */
#include "providers/GeminiError.h"

namespace kestrune {

GeminiError GeminiError::httpError(int statusCode, const QString &message)
{
    // The message is appended after arg() has run, so a "%1" inside it stays as it is.
    return GeminiError(
        Kind::HttpError, statusCode, message, QStringLiteral("Gemini API error (%1): ").arg(statusCode) + message);
}

GeminiError GeminiError::streamingError(const QString &message)
{
    // Status 0, as no HTTP status is passed in.
    return GeminiError(Kind::StreamingError, 0, message, QStringLiteral("Streaming error: ") + message);
}

GeminiError GeminiError::noAPIKey()
{
    return GeminiError(
        Kind::NoAPIKey, 0, QString(), QStringLiteral("No Gemini API key configured. Add one in Settings > Model."));
}

GeminiError GeminiError::invalidResponse()
{
    return GeminiError(Kind::InvalidResponse, 0, QString(), QStringLiteral("Invalid response from Gemini API"));
}

} // namespace kestrune
