#pragma once

#include "core/KestruneError.h"

namespace kestrune {

// The errors of the Gemini client; what() is the text the user sees. streamingError covers a
// reply cut off before its end and a prompt the service blocked.
class GeminiError : public KestruneError {
public:
    enum class Kind { HttpError, StreamingError, NoAPIKey, InvalidResponse };

    static GeminiError httpError(int statusCode, const QString &message);
    static GeminiError streamingError(const QString &message);
    static GeminiError noAPIKey();
    static GeminiError invalidResponse();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; } // HttpError only
    const QString &detail() const { return m_detail; }

private:
    GeminiError(Kind kind, int statusCode, QString detail, QString description);

    Kind m_kind;
    int m_statusCode = 0;
    QString m_detail;
};

} // namespace kestrune
