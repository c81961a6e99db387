/*
 * Rewrites control characters and line separators as visible escapes, once for Qt strings and once
 * for raw UTF-8 bytes. Both forms walk the text by code point and share needsEscape and escapeOf,
 * so a character comes out alike in either. The byte form decodes by hand and writes straight into
 * the caller's buffer.
 */
#include "core/LogEscaping.h"

#include <QList>

namespace kestrune::LogEscaping {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool needsEscape(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The escape of `c` (one that needsEscape) into `out`, at most 7 characters; returns its length.
int escapeOf(char32_t c, char *out)
{
    out[0] = '\\';
    switch (c) {
    case '\n':
        out[1] = 'n';
        return 2;
    case '\r':
        out[1] = 'r';
        return 2;
    case '\t':
        out[1] = 't';
        return 2;
    default:
        break;
    }
    // Two digits are enough up to 0x7F: 0x1B becomes \x1B.
    if (c <= 0x7F) {
        out[1] = 'x';
        out[2] = hexDigits[(c >> 4) & 0xF];
        out[3] = hexDigits[c & 0xF];
        return 4;
    }
    out[1] = 'u';
    // Highest digit first, by shifts of 12, 8, 4 and 0. Four digits suffice because needsEscape
    // accepts nothing above 0x2029.
    for (int i = 0; i < 4; ++i)
        out[2 + i] = hexDigits[(c >> (12 - 4 * i)) & 0xF];
    return 6;
}

// The length of the valid UTF-8 sequence at `s` (1 to 4) and its code point; 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
int decodeUtf8(const unsigned char *s, char32_t *codePoint)
{
    const unsigned char lead = s[0];
    int length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) // the terminating NUL stops here too
            return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    // The minimum is the smallest code point that needs this length: C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *codePoint = c;
    return length;
}

char *put(char *out, char *end, const char *from, int count)
{
    // All or nothing: null means the piece does not fit, and nothing has been written.
    if (end - out < count)
        return nullptr;
    for (int i = 0; i < count; ++i)
        *out++ = from[i];
    return out;
}

} // namespace

QString escaped(QStringView text)
{
    QString result;
    result.reserve(text.size());
    char escape[8];
    for (const char32_t c : text.toUcs4()) {
        if (needsEscape(c))
            result += QLatin1String(escape, escapeOf(c, escape));
        else
            result += QStringView(QChar::fromUcs4(c));
    }
    return result;
}

char *appendEscaped(char *out, char *end, const char *text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    char escape[8];
    while (*s) {
        char32_t c = 0;
        const int length = decodeUtf8(s, &c);
        char *next = nullptr;
        if (length == 0) {
            const char32_t byte = *s;
            // One byte is consumed, so decoding resumes at the next: E2 41 gives \xE2 and then A.
            escape[0] = '\\', escape[1] = 'x', escape[2] = hexDigits[byte >> 4], escape[3] = hexDigits[byte & 0xF];
            next = put(out, end, escape, 4);
            s += 1;
        } else {
            next = needsEscape(c) ? put(out, end, escape, escapeOf(c, escape))
                                  : put(out, end, reinterpret_cast<const char *>(s), length);
            s += length;
        }
        // Stopping here keeps a later, shorter piece from landing after a gap.
        if (!next)
            break;
        out = next;
    }
    // No terminating NUL is written; the returned end gives the length.
    return out;
}

} // namespace kestrune::LogEscaping
