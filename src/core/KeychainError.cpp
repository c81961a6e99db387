/*
 * Builds the two kinds of keychain error through the private constructor, which ties each kind to
 * its own text and status.
 */
#include "core/KeychainError.h"

namespace kestrune {

KeychainError KeychainError::saveFailed(qint32 status, const QString &detail)
{
    QString message = QStringLiteral("The key could not be saved in the keychain (status %1)").arg(status);
    // Without a detail the text ends at the status, as in "(status 5)", with no loose colon.
    if (!detail.isEmpty())
        message += QStringLiteral(": ") + detail;
    return KeychainError(Kind::SaveFailed, status, message);
}

KeychainError KeychainError::encodingFailed()
{
    return KeychainError(Kind::EncodingFailed, 0, QStringLiteral("The key could not be encoded as UTF-8"));
}

} // namespace kestrune
