/*
 * Builds the errors of the Anthropic client, pairing each kind with its user text; only an HTTP
 * failure has a status, the others pass 0.
 */
#include "providers/AnthropicError.h"

namespace kestrune {

// The message is joined on after arg(), so a "%1" inside it stays as it is: 429 and "slow" give
// "Anthropic API error (429): slow".
AnthropicError AnthropicError::httpError(int statusCode, const QString &message)
{
    return AnthropicError(
        Kind::HttpError, statusCode, message, QStringLiteral("Anthropic API error (%1): ").arg(statusCode) + message);
}

AnthropicError AnthropicError::streamingError(const QString &message)
{
    return AnthropicError(Kind::StreamingError, 0, message, QStringLiteral("Streaming error: ") + message);
}

AnthropicError AnthropicError::noAPIKey()
{
    return AnthropicError(
        Kind::NoAPIKey, 0, QString(), QStringLiteral("No Anthropic API key configured. Add one in Settings > Model."));
}

AnthropicError AnthropicError::invalidResponse()
{
    return AnthropicError(Kind::InvalidResponse, 0, QString(), QStringLiteral("Invalid response from Anthropic API"));
}

} // namespace kestrune
