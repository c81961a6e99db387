#pragma once

#include "core/KestruneError.h"

namespace kestrune {

// The errors of the Anthropic client; what() is the text the user sees.
class AnthropicError : public KestruneError {
public:
    enum class Kind { HttpError, StreamingError, NoAPIKey, InvalidResponse };

    static AnthropicError httpError(int statusCode, const QString &message);
    static AnthropicError streamingError(const QString &message);
    static AnthropicError noAPIKey();
    static AnthropicError invalidResponse();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; } // HttpError only
    const QString &detail() const { return m_detail; }

private:
    AnthropicError(Kind kind, int statusCode, QString detail, QString description);

    Kind m_kind;
    int m_statusCode = 0;
    QString m_detail;
};

} // namespace kestrune
