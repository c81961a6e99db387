#pragma once

#include "core/KestruneError.h"

namespace kestrune {

// What the errors of the model clients share: what() is the text the user sees, kind() and
// statusCode() say what failed. Each client's error type adds its own texts.
class ProviderError : public KestruneError {
public:
    enum class Kind { HttpError, StreamingError, NoAPIKey, InvalidResponse };

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; } // HttpError only
    const QString &detail() const { return m_detail; }

protected:
    ProviderError(Kind kind, int statusCode, QString detail, QString description)
        : KestruneError(std::move(description))
        , m_kind(kind)
        , m_statusCode(statusCode)
        , m_detail(std::move(detail))
    {
    }

private:
    Kind m_kind;
    int m_statusCode = 0;
    QString m_detail;
};

} // namespace kestrune
