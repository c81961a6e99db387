#pragma once

#include "core/KestruneError.h"

namespace kestrune {

// What KeychainHelper::save throws: the item could not be written, or the key text has no
// lossless UTF-8 form. Neither text ever holds the key itself.
class KeychainError : public KestruneError {
public:
    enum class Kind { SaveFailed, EncodingFailed };

    // `status` is the Secret Service's error code; `detail` its message.
    static KeychainError saveFailed(qint32 status, const QString &detail);
    static KeychainError encodingFailed();

    Kind kind() const noexcept { return m_kind; }
    qint32 status() const noexcept { return m_status; }

private:
    KeychainError(Kind kind, qint32 status, QString message)
        : KestruneError(std::move(message))
        , m_kind(kind)
        , m_status(status)
    {
    }

    Kind m_kind;
    qint32 m_status;
};

} // namespace kestrune
