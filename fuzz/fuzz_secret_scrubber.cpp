// Any text through the secret scrubber, with a stored key and a vendor token planted in it:
// neither comes out, whatever surrounds them, and the scrubber finishes (a slow input is a
// time-out), also over its own output, as the bug report scrubs its lines and then itself.
#include "core/SecretScrubber.h"

#include "FuzzInput.h"

#include <QString>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    static const QString stored = QStringLiteral("storedKeyNoShape0042");
    static const QString token = QStringLiteral("sk-proj-Fz9Qx7Lm2Vb8Nc4Rt6Yw");
    const SecretScrubber scrubber({stored});

    scrubber.scrub(scrubber.scrub(text));

    // Planted where the first byte says, as a word of its own.
    const qsizetype at = text.isEmpty() ? 0 : qsizetype(data[0]) % (text.size() + 1);
    QString planted = text;
    planted.insert(at, u' ' + stored + u' ' + token + u' ');
    const QString scrubbed = scrubber.scrub(planted);
    fuzz::require(!scrubbed.contains(stored));
    if (!text.contains(token.sliced(8)))
        fuzz::require(!scrubbed.contains(token.sliced(8)));
    return 0;
}
