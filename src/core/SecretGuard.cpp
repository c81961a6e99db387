#include "core/SecretGuard.h"

#include "core/SecretGuardLooks.h"

#include <QString>

namespace kestrune::SecretGuard {

namespace {

using SecretShapes::Span;
using namespace Looks;

// Without a name before it, a word this long at least; random keys and tokens are 16 and more.
constexpr qsizetype leastLength = 16;
// After a credential's name: the length secret scanners start at.
constexpr qsizetype leastNamedLength = 10;
// The longest run between - _ . that a random word needs: a pod's name (payments-7d9f8b6c5d-x2k4p)
// or a grouped code is made of short runs; a key's body is one long run.
constexpr qsizetype leastRun = 12;
// No run is read past this: the counts below stay exact enough, and a 40 kB line of base64 is
// taken out whole all the same.
constexpr qsizetype decodedLimit = 4096;

void scan(QStringView text, QList<Span> &spans, bool decoded);

enum class Verdict { Ordinary, Random };

// What base64 decodes to, for a word that reads as random by its characters: text with no
// random word of its own (aGVsbG8gd29ybGQK), a public key or a certificate stay.
bool decodesToOrdinary(QStringView word, bool decoded)
{
    if (decoded || word.size() > decodedLimit)
        return false;
    const Bytes bytes = decodedBase64(word);
    if (bytes.isEmpty())
        return false;
    if (readsAsPublicDer(bytes) || readsAsSshPublicKey(bytes))
        return true;
    if (!readsAsText(bytes))
        return false;
    QList<Span> inner;
    scan(QString::fromUtf8(bytes.data(), bytes.size()), inner, true);
    return inner.isEmpty();
}

struct Before {
    QStringView name;
    bool dataUri = false;
};

// The name a value follows (X-Vault-Token: value, "SecretID" = value, HostId>value), read back
// over a few separating marks.
Before nameBefore(QStringView text, qsizetype begin)
{
    Before result;
    result.dataUri = begin >= 7 && text.sliced(begin - 7, 7) == u"base64,";
    qsizetype k = begin;
    int marks = 0;
    // Blanks of a table's columns, quotes, colons and colour codes.
    while (k > 0 && marks < 48) {
        const char16_t c = text[k - 1].unicode();
        if (c >= u'@' && c <= u'~' && k >= 3) {
            qsizetype escape = k - 2;
            while (escape > 0 && k - escape < 16 && (isDigit(text[escape].unicode()) || text[escape] == u';'))
                --escape;
            if (text[escape] == u'[' && escape > 0 && text[escape - 1] == u'\x1b') {
                k = escape - 1;
                ++marks;
                continue;
            }
        }
        if (c != u' ' && c != u'\t' && c != u':' && c != u'=' && c != u'"' && c != u'\'' && c != u'>' && c != u'`')
            break;
        --k;
        ++marks;
    }
    if (marks == 0)
        return result;
    const qsizetype end = k;
    while (k > 0 && end - k < 64 && (SecretShapes::isNameChar(text[k - 1]) || text[k - 1] == u'-'))
        --k;
    result.name = text.sliced(k, end - k);
    return result;
}

Verdict judge(QStringView text, qsizetype begin, QStringView word, bool decoded)
{
    // Its characters first: most words of a log end here, before any name is read.
    if (word.size() < leastNamedLength || word.contains(u"..."))
        return Verdict::Ordinary; // sk-...: a place-holder that shows a key's shape
    const Shape shape = shapeOf(word);
    const bool mixes = (shape.digits > 0 && shape.upper + shape.lower > 0) || (shape.upper > 0 && shape.lower > 0);
    const bool hex = readsAsHex(word);
    // Random words change class about every other character, names a few times in all.
    if ((!mixes && !hex) || (!hex && shape.changes * 5 < word.size()) || SecretShapes::isPlaceholder(word))
        return Verdict::Ordinary;
    const Before before = nameBefore(text, begin);
    const bool named = namesASecret(before.name);
    if (hex) {
        // A digest is no secret, but a key written in hex is one (--certificate-key, SecretID:).
        const bool hexKey = endsWithLower(before.name, "key") && !containsLower(before.name, "public")
            && !word.contains(u'-') && word.size() >= 32;
        return (named || hexKey) && shape.digits > 0 ? Verdict::Random : Verdict::Ordinary;
    }
    if (named) {
        // But not code that reads it (settings.STRIPE_SECRET_KEY): words joined by dots or
        // underscores. A random value's lower-case runs may read as words by chance.
        const bool joined = word.contains(u'.') || word.contains(u'_');
        const double words = wordShare(word);
        if (words >= 0.8 || (joined && words >= 0.5))
            return Verdict::Ordinary;
        return shape.entropy >= qMin(leastEntropy(shape, word.size()), 3.0) ? Verdict::Random : Verdict::Ordinary;
    }
    if (word.size() < leastLength || before.dataUri || namesAnId(before.name) || hasOrdinaryPrefix(word))
        return Verdict::Ordinary;
    const qsizetype letters = shape.upper + shape.lower;
    if (letters * 4 < word.size() || shape.longestRun < leastRun)
        return Verdict::Ordinary; // versions, dates, grouped codes
    if (shape.entropy < leastEntropy(shape, word.size()) || wordShare(word) >= 0.5)
        return Verdict::Ordinary;
    return decodesToOrdinary(word, decoded) ? Verdict::Ordinary : Verdict::Random;
}

// A word of a name, not of base64: letters that read as words.
bool readsAsPathWord(QStringView part)
{
    for (QChar c : part) {
        if (!isLetter(c.unicode()))
            return false;
    }
    return part.size() >= 4 && wordShare(part) >= 0.5;
}

// A token in a path with no dots (/bot<id>:<token>/sendMessage, /t/<token>/main): the random
// part goes with the parts around it, but not the words of the path after or before it.
bool judgeSlashedParts(QStringView text, qsizetype begin, qsizetype end, QList<Span> &spans, bool decoded)
{
    QList<std::pair<qsizetype, qsizetype>> parts;
    qsizetype from = begin;
    for (qsizetype i = begin; i <= end; ++i) {
        if (i == end || text[i] == u'/') {
            parts.append({from, i});
            from = i + 1;
        }
    }
    qsizetype first = -1, last = -1;
    for (qsizetype p = 0; p < parts.size(); ++p) {
        const auto [a, b] = parts[p];
        if (b > a && judge(text, a, text.sliced(a, b - a), decoded) == Verdict::Random) {
            first = first < 0 ? p : first;
            last = p;
        }
    }
    if (first < 0)
        return false;
    while (first > 0 && !readsAsPathWord(text.sliced(parts[first - 1].first, parts[first - 1].second - parts[first - 1].first)))
        --first;
    while (last + 1 < parts.size()
        && !readsAsPathWord(text.sliced(parts[last + 1].first, parts[last + 1].second - parts[last + 1].first)))
        ++last;
    spans.append({parts[first].first, parts[last].second, false});
    return true;
}

void judgeWord(QStringView text, qsizetype begin, qsizetype end, QList<Span> &spans, bool decoded)
{
    // A log's escaped break before it ("\nKEY") is no part of it.
    if (begin > 0 && text[begin - 1] == u'\\' && SecretShapes::isEscapingBackslash(text, begin - 1)
        && (text[begin] == u'n' || text[begin] == u'r' || text[begin] == u't'))
        ++begin;
    // A sentence's full stop, an option's dashes.
    while (end > begin && (text[end - 1] == u'.' || text[end - 1] == u'-' || text[end - 1] == u'/'))
        --end;
    while (begin < end && (text[begin] == u'.' || text[begin] == u'-' || text[begin] == u'+' || text[begin] == u'='))
        ++begin;
    if (end - begin < leastNamedLength)
        return;
    const QStringView word = text.sliced(begin, end - begin);
    if (readsAsPath(text, begin, word) || hasOrdinaryPrefix(word))
        return;
    // A URL's host and path, a dotted name, a JWT, a user agent's product/version: each part on
    // its own. Base64 has no dots: a word of it with slashes is read whole.
    if (word.contains(u'.') || word.startsWith(u"//")) {
        qsizetype from = begin;
        for (qsizetype i = begin; i <= end; ++i) {
            if (i == end || text[i] == u'/' || text[i] == u'.') {
                if (i > from && judge(text, from, text.sliced(from, i - from), decoded) == Verdict::Random)
                    spans.append({from, i, false});
                from = i + 1;
            }
        }
        return;
    }
    // Base64 with slashes and no random part of its own goes whole; a public key's, an image's
    // or an id's stays whole.
    if (word.contains(u'/')) {
        const Before before = nameBefore(text, begin);
        if (before.dataUri || namesAnId(before.name) || decodesToOrdinary(word, decoded))
            return;
        if (judgeSlashedParts(text, begin, end, spans, decoded))
            return;
    }
    if (judge(text, begin, word, decoded) == Verdict::Random)
        spans.append({begin, end, false});
}

// Past a public key's, a certificate's or a PGP public block's armour, or -1: its BEGIN line,
// the lines of base64 and headers after it, and its END line. A line of anything else ends
// the skip, so an armour's opening cannot hide the text after it.
// The length of the line break at `at`: a real one, or one the log escaped ("\n", "\r\n").
qsizetype breakAt(QStringView text, qsizetype at)
{
    if (at >= text.size())
        return 0;
    if (text[at] == u'\n')
        return 1;
    if (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
        return 2;
    if (text[at] != u'\\' || at + 1 >= text.size())
        return 0;
    if (text[at + 1] == u'n')
        return 2;
    return text[at + 1] == u'r' && text.sliced(at + 2).startsWith(u"\\n") ? 4 : 0;
}

qsizetype publicArmourEnd(QStringView text, qsizetype at)
{
    static constexpr std::u16string_view begin = u"-----BEGIN ";
    if (!text.sliced(at).startsWith(QStringView(begin)))
        return -1;
    const qsizetype headerAt = at + qsizetype(begin.size());
    qsizetype headerEnd = headerAt;
    while (headerEnd < text.size() && headerEnd - headerAt < 64 && text[headerEnd] != u'-' && text[headerEnd] != u'\n')
        ++headerEnd;
    const QStringView header = text.sliced(headerAt, headerEnd - headerAt);
    if (header.contains(u"PRIVATE") || header.contains(u"SECRET")
        || !(header.contains(u"PUBLIC") || header.contains(u"CERTIFICATE") || header.contains(u"SIGNATURE")))
        return -1;
    // The BEGIN line ends after its dashes; an armour run into one line is read word by word.
    qsizetype k = headerEnd;
    while (k < text.size() && k - headerEnd < 8 && (text[k] == u'-' || text[k] == u' '))
        ++k;
    qsizetype gap = breakAt(text, k);
    if (gap == 0)
        return -1;
    while (gap > 0) {
        const qsizetype lineAt = k + gap;
        qsizetype lineEnd = lineAt;
        while (lineEnd < text.size() && lineEnd - lineAt <= 80 && breakAt(text, lineEnd) == 0)
            ++lineEnd;
        const QStringView line = text.sliced(lineAt, lineEnd - lineAt);
        if (line.startsWith(u"-----END "))
            return lineEnd;
        if (!isArmourLine(line))
            return lineAt;
        k = lineEnd;
        gap = breakAt(text, k);
    }
    return k;
}

// Past the public key's lines of a PuTTY key file ("Public-Lines: 2" and its two lines), or -1.
qsizetype publicLinesEnd(QStringView text, qsizetype begin, qsizetype end)
{
    if (text.sliced(begin, end - begin) != u"Public-Lines" || end + 2 >= text.size() || text[end] != u':')
        return -1;
    qsizetype k = end + 1;
    while (k < text.size() && text[k] == u' ')
        ++k;
    int lines = 0;
    while (k < text.size() && isDigit(text[k].unicode()) && lines < 100)
        lines = lines * 10 + (text[k++].unicode() - u'0');
    // Each line of a key file's is 64 characters: a longer one is no key's.
    for (int line = 0; line <= lines && k < text.size(); ++line) {
        const qsizetype lineAt = k;
        while (k < text.size() && k - lineAt <= 80 && text[k] != u'\n')
            ++k;
        if (k < text.size() && text[k] != u'\n')
            return lineAt;
        ++k;
    }
    return qMin(k, text.size());
}

void scan(QStringView text, QList<Span> &spans, bool decoded)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = text[i].unicode();
        if (c == u'-') {
            if (const qsizetype end = publicArmourEnd(text, i); end > i) {
                i = end;
                continue;
            }
        }
        if (c == u'\x1b' && i + 1 < n && text[i + 1] == u'[') {
            // A terminal's colour code around a value is no part of it.
            const qsizetype from = i += 2;
            while (i < n && i - from < 64 && !(text[i].unicode() >= 0x40 && text[i].unicode() <= 0x7e))
                ++i;
            ++i;
            continue;
        }
        if (!isTokenChar(c)) {
            ++i;
            continue;
        }
        // A word ends where its characters do, and at an = that a value follows (key=VALUE):
        // base64's padding only ever closes a word.
        qsizetype end = i;
        while (end < n && isTokenChar(text[end].unicode())) {
            if (text[end] == u'=' && end + 1 < n && isTokenChar(text[end + 1].unicode()) && text[end + 1] != u'='
                && end > i)
                break;
            ++end;
        }
        if (end == i) {
            ++i;
            continue;
        }
        if (const qsizetype skipped = publicLinesEnd(text, i, end); skipped > end) {
            i = skipped;
            continue;
        }
        judgeWord(text, i, end, spans, decoded);
        i = end;
    }
}

} // namespace

void find(QStringView text, QList<Span> &spans)
{
    scan(text, spans, false);
}

double entropy(QStringView word)
{
    return word.isEmpty() ? 0.0 : shapeOf(word).entropy;
}

} // namespace kestrune::SecretGuard
