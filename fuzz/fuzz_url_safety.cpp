#include "core/KestruneError.h"
#include "tools/UrlSafety.h"

#include "FuzzInput.h"

#include <QUrl>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QUrl url(text);
    try {
        UrlSafety::validateURL(url);
        // An address it lets through names a host that is not refused.
        fuzz::require(!UrlSafety::isBlockedHost(UrlSafety::bareHost(url)));
    } catch (const KestruneError &) {
    }
    UrlSafety::isBlockedHost(text);
    return 0;
}
