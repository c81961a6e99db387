/*
 * Builds the OpenAI client's errors, each factory giving the inherited constructor a kind, a
 * status code, the bare message and the full display text. The status is 0 outside httpError, and
 * the bare message is empty where the display text is fixed.
 */
#include "providers/OpenAIError.h"

namespace kestrune {

OpenAIError OpenAIError::httpError(int statusCode, const QString &message)
{
    return OpenAIError(
        Kind::HttpError, statusCode, message, QStringLiteral("OpenAI API error (%1): ").arg(statusCode) + message);
}

OpenAIError OpenAIError::streamingError(const QString &message)
{
    return OpenAIError(Kind::StreamingError, 0, message, QStringLiteral("Streaming error: ") + message);
}

OpenAIError OpenAIError::noAPIKey()
{
    return OpenAIError(
        Kind::NoAPIKey, 0, QString(), QStringLiteral("No OpenAI API key configured. Add one in Settings > Model."));
}

OpenAIError OpenAIError::invalidResponse()
{
    return OpenAIError(Kind::InvalidResponse, 0, QString(), QStringLiteral("Invalid response from OpenAI API"));
}

} // namespace kestrune
