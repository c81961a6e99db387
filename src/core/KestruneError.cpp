/*
 * Turns a stored exception into text by rethrowing it, so that the first matching handler decides
 * where the text comes from.
 */
#include "core/KestruneError.h"

namespace kestrune {

QString describeException(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined, so no error gives a null string.
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const KestruneError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace kestrune
