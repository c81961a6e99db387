#pragma once

#include "core/KestruneError.h"

namespace kestrune {

// The errors of the OpenAI client; what() is the text the user sees. The texts name OpenAI
// whichever compatible host the provider serves.
class OpenAIError : public KestruneError {
public:
    enum class Kind { HttpError, StreamingError, NoAPIKey, InvalidResponse };

    static OpenAIError httpError(int statusCode, const QString &message);
    static OpenAIError streamingError(const QString &message);
    static OpenAIError noAPIKey();
    static OpenAIError invalidResponse();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; } // HttpError only
    const QString &detail() const { return m_detail; }

private:
    OpenAIError(Kind kind, int statusCode, QString detail, QString description);

    Kind m_kind;
    int m_statusCode = 0;
    QString m_detail;
};

} // namespace kestrune
