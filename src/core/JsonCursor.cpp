/*
 * Reads JSON directly from a byte view, moving m_pos forward over names and values without
 * building a document. The string and number routines work on a local position and store it in
 * m_pos only once the whole token has passed, so a refused token is not half consumed. Values
 * nobody wants are skipped with the same strictness as those that are read. Input it does not
 * handle, such as a name with escapes or a lone surrogate, is refused so that the full parser can
 * take over.
 */
#include "core/JsonCursor.h"

#include <QVarLengthArray>
#include <limits>

namespace kestrune {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four hex digits at `p`, or -1.
int readHexUnit(const char *&p, const char *end)
{
    if (end - p < 4)
        return -1;
    // Digits are taken from the most significant down: "00e9" gives 0, 0, 14, then 14 * 16 + 9 =
    // 233.
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    // Moved only once all four digits are good; a failed read leaves p where it was.
    p += 4;
    return unit;
}

// The code point of a "\u" escape whose digits start at `p`. A high surrogate must be followed by
// an escaped low one; lone halves are left to the full parser.
std::optional<char32_t> readUnicodeEscape(const char *&p, const char *end)
{
    const int unit = readHexUnit(p, end);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
        return std::nullopt;
    if (unit < 0xD800 || unit > 0xDBFF)
        return char32_t(unit);
    if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
        return std::nullopt;
    p += 2;
    const int low = readHexUnit(p, end);
    // The lower bound also catches the -1 of a failed read.
    if (low < 0xDC00 || low > 0xDFFF)
        return std::nullopt;
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
}

// The character of a one-letter escape, or -1.
int simpleEscape(char c)
{
    switch (c) {
    case '"':
    case '\\':
    case '/':
        return c;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return -1;
    }
}

// Picks the shortest form for the code point: U+00E9 becomes C3 A9, and U+1F600 becomes F0 9F 98
// 80. The code must not be a surrogate half, which readUnicodeEscape ensures.
void appendUtf8(QVarLengthArray<char, 512> &out, char32_t code)
{
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

} // namespace

// Matches at m_pos exactly, so callers skip blanks first. A mismatch leaves m_pos alone.
bool JsonCursor::skip(QByteArrayView literal)
{
    if (!m_json.sliced(m_pos).startsWith(literal))
        return false;
    m_pos += literal.size();
    return true;
}

std::optional<qint64> JsonCursor::readInteger()
{
    skipBlanks();
    qsizetype pos = m_pos;
    const bool negative = pos < m_json.size() && m_json[pos] == '-';
    if (negative)
        ++pos;
    const qsizetype digitsStart = pos;
    quint64 value = 0;
    while (pos < m_json.size() && m_json[pos] >= '0' && m_json[pos] <= '9') {
        // Tested before the multiplication: up to this bound, value * 10 + 9 still fits in 64
        // bits, so the sum below cannot wrap.
        if (value > (std::numeric_limits<quint64>::max() - 9) / 10)
            return std::nullopt;
        value = value * 10 + quint64(m_json[pos] - '0');
        ++pos;
    }
    const qsizetype digits = pos - digitsStart;
    // Refuses a bare "-" and leading zeros: "0" passes, "07" does not.
    if (digits == 0 || (digits > 1 && m_json[digitsStart] == '0'))
        return std::nullopt;
    // Without this, "12.5" would be read as 12 with ".5" left behind.
    if (pos < m_json.size() && (m_json[pos] == '.' || m_json[pos] == 'e' || m_json[pos] == 'E'))
        return std::nullopt;
    // The limit applies to the magnitude before the sign, so the most negative qint64 is refused
    // too, and the negation below cannot overflow.
    if (value > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    m_pos = pos;
    return negative ? -qint64(value) : qint64(value);
}

std::optional<QString> JsonCursor::readString()
{
    skipBlanks();
    if (m_pos >= m_json.size() || m_json[m_pos] != '"')
        return std::nullopt;
    const char *const begin = m_json.data() + m_pos + 1;
    const char *const end = m_json.data() + m_json.size();
    // First pass: find the closing quote; most strings have no escapes and decode in one go.
    const char *p = begin;
    // Collects the bits of all raw bytes; if the top bit stays clear the text is ASCII and needs
    // no UTF-8 check.
    unsigned char seen = 0;
    while (p < end && *p != '"' && *p != '\\') {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20)
            return std::nullopt;
        seen |= c;
        ++p;
    }
    if (p < end && *p == '"') {
        const QByteArrayView raw(begin, p - begin);
        if ((seen & 0x80) && !raw.isValidUtf8())
            return std::nullopt;
        m_pos = (p + 1) - m_json.data();
        return QString::fromUtf8(raw);
    }
    // Here p is at the first backslash, or at the end when no closing quote was found; in that
    // case the loop does not run and the check after it refuses the string.
    QVarLengthArray<char, 512> out;
    out.append(begin, p - begin);
    while (p < end && *p != '"') {
        if (*p != '\\') {
            // A run up to the next quote or escape is copied in one go.
            const char *const run = p;
            while (p < end && *p != '"' && *p != '\\') {
                const auto c = static_cast<unsigned char>(*p);
                if (c < 0x20)
                    return std::nullopt;
                seen |= c;
                ++p;
            }
            out.append(run, p - run);
            continue;
        }
        if (++p >= end)
            return std::nullopt;
        const char escape = *p++;
        if (const int simple = simpleEscape(escape); simple >= 0) {
            out.append(char(simple));
            continue;
        }
        const std::optional<char32_t> code = escape == 'u' ? readUnicodeEscape(p, end) : std::nullopt;
        if (!code)
            return std::nullopt;
        appendUtf8(out, *code);
    }
    if (p >= end)
        return std::nullopt;
    const QByteArrayView decoded(out.constData(), out.size());
    if ((seen & 0x80) && !decoded.isValidUtf8())
        return std::nullopt;
    m_pos = (p + 1) - m_json.data();
    return QString::fromUtf8(decoded);
}

// Looks ahead without moving the cursor; true when nothing but blanks remains.
bool JsonCursor::atEnd() const
{
    for (qsizetype pos = m_pos; pos < m_json.size(); ++pos) {
        const char c = m_json[pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

void JsonCursor::skipBlanks()
{
    while (m_pos < m_json.size()) {
        const char c = m_json[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return;
        ++m_pos;
    }
}

// Blanks stay skipped even when the character does not match, which is harmless to a caller that
// then tries another one.
bool JsonCursor::consume(char c)
{
    skipBlanks();
    if (m_pos >= m_json.size() || m_json[m_pos] != c)
        return false;
    ++m_pos;
    return true;
}

bool JsonCursor::readNull()
{
    skipBlanks();
    return skip("null");
}

// The result tells success, not presence: null gives true with out empty, while a value of another
// type gives false, also with out empty.
bool JsonCursor::readOptionalString(std::optional<QString> &out)
{
    if (readNull()) {
        out.reset();
        return true;
    }
    out = readString();
    return out.has_value();
}

bool JsonCursor::readOptionalInteger(std::optional<qint64> &out)
{
    if (readNull()) {
        out.reset();
        return true;
    }
    out = readInteger();
    return out.has_value();
}

// Reads a member name together with its colon, leaving the cursor before the value. The returned
// view points into the JSON bytes themselves, so it must not outlive them.
std::optional<QByteArrayView> JsonCursor::readName()
{
    skipBlanks();
    if (m_pos >= m_json.size() || m_json[m_pos] != '"')
        return std::nullopt;
    const qsizetype begin = m_pos + 1;
    unsigned char seen = 0;
    qsizetype pos = begin;
    for (; pos < m_json.size() && m_json[pos] != '"'; ++pos) {
        const auto c = static_cast<unsigned char>(m_json[pos]);
        if (c < 0x20 || c == '\\') // names with escapes are left to the full parser
            return std::nullopt;
        seen |= c;
    }
    if (pos >= m_json.size())
        return std::nullopt;
    const QByteArrayView name = m_json.sliced(begin, pos - begin);
    if ((seen & 0x80) && !name.isValidUtf8())
        return std::nullopt;
    m_pos = pos + 1;
    if (!consume(':'))
        return std::nullopt;
    return name;
}

// Expects m_pos on the opening quote, which skipValue has checked. It applies readString's rules
// but builds no text.
bool JsonCursor::skipString()
{
    const char *const begin = m_json.data() + m_pos + 1;
    const char *const end = m_json.data() + m_json.size();
    const char *p = begin;
    unsigned char seen = 0;
    while (p < end && *p != '"') {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20)
            return false;
        seen |= c;
        if (c != '\\') {
            ++p;
            continue;
        }
        if (++p >= end)
            return false;
        const char escape = *p++;
        if (simpleEscape(escape) < 0 && (escape != 'u' || !readUnicodeEscape(p, end)))
            return false;
    }
    if (p >= end)
        return false;
    // Escapes are ASCII, so the raw bytes are valid UTF-8 exactly when the text is.
    if ((seen & 0x80) && !QByteArrayView(begin, p - begin).isValidUtf8())
        return false;
    m_pos = (p + 1) - m_json.data();
    return true;
}

// Follows the JSON number grammar, so "1.", ".5", "+1" and "1e" are refused.
bool JsonCursor::skipNumber()
{
    auto digit = [this](qsizetype at) { return at < m_json.size() && m_json[at] >= '0' && m_json[at] <= '9'; };
    qsizetype pos = m_pos;
    if (pos < m_json.size() && m_json[pos] == '-')
        ++pos;
    if (!digit(pos))
        return false;
    // A leading zero stands alone: of "01" only the 0 is taken, and the 1 is left for whatever
    // reads next.
    if (m_json[pos] == '0') {
        ++pos;
    } else {
        while (digit(pos))
            ++pos;
    }
    if (pos < m_json.size() && m_json[pos] == '.') {
        if (!digit(++pos))
            return false;
        while (digit(pos))
            ++pos;
    }
    bool exponent = false;
    if (pos < m_json.size() && (m_json[pos] == 'e' || m_json[pos] == 'E')) {
        exponent = true;
        ++pos;
        if (pos < m_json.size() && (m_json[pos] == '+' || m_json[pos] == '-'))
            ++pos;
        if (!digit(pos))
            return false;
        while (digit(pos))
            ++pos;
    }
    // The full parser refuses a number a double cannot hold, so the cursor must too. Only an
    // exponent or some 300 digits can get there.
    if (exponent || pos - m_pos > 300) {
        // Converts only to test the range: "1e400" has a valid form but is refused here.
        bool ok = false;
        const double value = m_json.sliced(m_pos, pos - m_pos).toByteArray().toDouble(&ok);
        if (!ok || !qIsFinite(value))
            return false;
    }
    m_pos = pos;
    return true;
}

bool JsonCursor::skipValue()
{
    return skipValue(0);
}

// Objects and arrays call back into this method with depth + 1 for each member or element.
// maxDepth bounds that recursion, and with it the stack that nested input can use; plain values
// are still accepted at the deepest level.
bool JsonCursor::skipValue(int depth)
{
    skipBlanks();
    if (m_pos >= m_json.size())
        return false;
    switch (m_json[m_pos]) {
    case '"':
        return skipString();
    case '{':
        return depth < maxDepth && readObject([this, depth](QByteArrayView) { return skipValue(depth + 1); });
    case '[':
        return depth < maxDepth && readArray([this, depth] { return skipValue(depth + 1); });
    case 't':
        return skip("true");
    case 'f':
        return skip("false");
    case 'n':
        return skip("null");
    default:
        return skipNumber();
    }
}

} // namespace kestrune
