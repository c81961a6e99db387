/*
 * Each factory passes on a kind, a status (0 where there is none), the bare message and the full
 * text.
 */
#include "providers/ZunfaError.h"

namespace kestrune {

ZunfaError ZunfaError::httpError(int statusCode, const QString &message)
{
    // Appended after arg(), a "%1" inside the message stays untouched.
    return ZunfaError(
        Kind::HttpError, statusCode, message, QStringLiteral("zunfa error (%1): ").arg(statusCode) + message);
}

ZunfaError ZunfaError::invalidResponse()
{
    return ZunfaError(Kind::InvalidResponse, 0, QString(), QStringLiteral("Invalid response from zunfa server"));
}

ZunfaError ZunfaError::streamingError(const QString &message)
{
    return ZunfaError(Kind::StreamingError, 0, message, QStringLiteral("Streaming error: ") + message);
}

} // namespace kestrune
