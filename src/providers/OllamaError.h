#pragma once

#include "core/KestruneError.h"

namespace kestrune {

// The errors of the Ollama client; what() is the text the user sees.
class OllamaError : public KestruneError {
public:
    enum class Kind { HttpError, InvalidResponse, StreamingError };

    static OllamaError httpError(int statusCode, const QString &message);
    static OllamaError invalidResponse();
    // An accepted reply that stopped before the turn was complete.
    static OllamaError streamingError(const QString &message);

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; } // HttpError only
    const QString &detail() const { return m_detail; }

private:
    OllamaError(Kind kind, int statusCode, QString detail, QString description);

    Kind m_kind;
    int m_statusCode = 0;
    QString m_detail;
};

} // namespace kestrune
