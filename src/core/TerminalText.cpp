#include "core/TerminalText.h"

#include <algorithm>

namespace kestrune::TerminalText {

namespace {

constexpr char16_t kEscape = 0x1B;
constexpr char16_t kBell = 0x07;
constexpr char16_t kCsi = 0x9B; // the one-character forms of C1
constexpr char16_t kOsc = 0x9D;
constexpr qsizetype kMaxSequence = 64; // no colour or cursor sequence is longer

enum class Kind { None, Csi, Osc, Other };

struct Introducer {
    Kind kind = Kind::None;
    qsizetype length = 0;
};

bool startsWith(QStringView text, qsizetype i, QStringView what, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    return text.sliced(i).startsWith(what, cs);
}

// The length of an escape character written out as text at i: "\x1b", "\u001b", "\033", "\e".
qsizetype writtenEscape(QStringView text, qsizetype i)
{
    if (startsWith(text, i, u"\\x1b", Qt::CaseInsensitive))
        return 4;
    if (startsWith(text, i, u"\\u001b", Qt::CaseInsensitive))
        return 6;
    if (startsWith(text, i, u"\\033"))
        return 4;
    if (startsWith(text, i, u"\\e"))
        return 2;
    return 0;
}

// The letter after a backslash that may start an escape character written out.
bool isEscapeLetter(char16_t c)
{
    return c == u'x' || c == u'X' || c == u'u' || c == u'U' || c == u'0' || c == u'e';
}

Introducer introducerAt(QStringView text, qsizetype i)
{
    const qsizetype n = text.size();
    const char16_t c = text[i].unicode();
    if (c == kCsi)
        return {Kind::Csi, 1};
    if (c == kOsc)
        return {Kind::Osc, 1};
    qsizetype length = 0;
    if (c == kEscape)
        length = 1;
    else if (c == u'\\' && i + 1 < n && isEscapeLetter(text[i + 1].unicode()))
        length = writtenEscape(text, i);
    if (length == 0 || i + length >= n)
        return {};
    const char16_t next = text[i + length].unicode();
    if (next == u'[')
        return {Kind::Csi, length + 1};
    if (next == u']')
        return {Kind::Osc, length + 1};
    // A written-out escape stands before a sequence's bracket only: "\e" alone is a regex's.
    if (c == kEscape && next >= 0x20 && next <= 0x7E)
        return {Kind::Other, length};
    return {};
}

// The end of a CSI sequence whose parameters start at `from`: parameters, intermediates, and
// the final character.
qsizetype csiEnd(QStringView text, qsizetype from)
{
    qsizetype k = from;
    while (k < text.size() && k - from < kMaxSequence && text[k].unicode() >= 0x20 && text[k].unicode() <= 0x3F)
        ++k;
    if (k < text.size() && text[k].unicode() >= 0x40 && text[k].unicode() <= 0x7E)
        ++k;
    return k;
}

// The end of a two-character escape (and its intermediates): ESC ( B, ESC 7, ESC =.
qsizetype otherEnd(QStringView text, qsizetype from)
{
    qsizetype k = from;
    while (k < text.size() && k - from < 4 && text[k].unicode() >= 0x20 && text[k].unicode() <= 0x2F)
        ++k;
    return k < text.size() ? k + 1 : k;
}

// The length of an OSC's terminator at i: BEL or ESC \, as themselves or written out.
qsizetype oscTerminator(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (c == kBell || c == 0x9C)
        return 1;
    if (c == kEscape && i + 1 < text.size() && text[i + 1] == u'\\')
        return 2;
    if (c != u'\\')
        return 0;
    if (startsWith(text, i, u"\\a") || startsWith(text, i, u"\\x07") || startsWith(text, i, u"\\u0007"))
        return text[i + 1] == u'a' ? 2 : text[i + 1] == u'x' ? 4 : 6;
    if (const qsizetype escape = writtenEscape(text, i); escape > 0 && startsWith(text, i + escape, u"\\\\"))
        return escape + 2;
    if (const qsizetype escape = writtenEscape(text, i); escape > 0 && startsWith(text, i + escape, u"\\"))
        return escape + 1;
    return 0;
}

} // namespace

qsizetype Shown::origin(qsizetype index) const
{
    // The escapes that stood before it, and how long they were together.
    const auto after = std::upper_bound(shownAt.begin(), shownAt.end(), index);
    const qsizetype before = after - shownAt.begin();
    if (before == 0)
        return index;
    const SecretShapes::Span &last = escapes[before - 1];
    return index + removed[before - 1] + (last.end - last.begin);
}

Shown shown(QStringView text)
{
    Shown result;
    const qsizetype n = text.size();
    qsizetype from = 0; // the start of the stretch not copied yet
    // An OSC's text (a title, a hyperlink's address) is shown here with its introducer and its
    // terminator left out: an address may hold credentials of its own.
    bool inOsc = false;
    qsizetype oscStart = 0;
    const auto leaveOut = [&](qsizetype begin, qsizetype end) {
        if (result.escapes.isEmpty())
            result.text.reserve(n);
        result.text += text.sliced(from, begin - from);
        result.removed.append(begin - result.text.size());
        result.shownAt.append(result.text.size());
        result.escapes.append({begin, end, false});
        from = end;
    };
    for (qsizetype i = 0; i < n;) {
        const char16_t c = text[i].unicode();
        if (c != kEscape && c != u'\\' && c != kCsi && c != kOsc && !(inOsc && (c == kBell || c == 0x9C))) {
            ++i;
            continue;
        }
        if (inOsc) {
            if (const qsizetype terminator = oscTerminator(text, i); terminator > 0) {
                leaveOut(i, i + terminator);
                i += terminator;
                inOsc = false;
                continue;
            }
            if (i - oscStart > 4096)
                inOsc = false; // never closed: what follows is shown
        }
        const Introducer introducer = introducerAt(text, i);
        if (introducer.kind == Kind::None) {
            ++i;
            continue;
        }
        qsizetype end = i + introducer.length;
        if (introducer.kind == Kind::Csi)
            end = csiEnd(text, end);
        else if (introducer.kind == Kind::Other)
            end = otherEnd(text, end);
        else {
            inOsc = true;
            oscStart = end;
        }
        leaveOut(i, end);
        i = end;
    }
    if (result.escapes.isEmpty())
        return {};
    result.text += text.sliced(from);
    return result;
}

} // namespace kestrune::TerminalText
