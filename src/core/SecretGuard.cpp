#include "core/SecretGuard.h"

#include <QByteArray>
#include <QString>
#include <QVarLengthArray>

#include <array>
#include <cmath>
#include <string_view>

namespace kestrune::SecretGuard {

namespace {

using SecretShapes::Span;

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

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
bool isUpper(char16_t c)
{
    return c >= u'A' && c <= u'Z';
}
bool isLower(char16_t c)
{
    return c >= u'a' && c <= u'z';
}
bool isLetter(char16_t c)
{
    return isUpper(c) || isLower(c);
}
bool isAlnum(char16_t c)
{
    return isLetter(c) || isDigit(c);
}
char16_t lower(char16_t c)
{
    return isUpper(c) ? char16_t(c + 32) : c;
}
bool isHex(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A token's alphabet: what keys, tokens and their base64 and base64url bodies are made of.
bool isTokenChar(char16_t c)
{
    return isAlnum(c) || c == u'-' || c == u'_' || c == u'+' || c == u'/' || c == u'=' || c == u'.' || c == u'~';
}

bool startsWithLower(QStringView text, std::string_view literal)
{
    if (text.size() < qsizetype(literal.size()))
        return false;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (lower(text[qsizetype(i)].unicode()) != char16_t(literal[i]))
            return false;
    }
    return true;
}

bool endsWithLower(QStringView text, std::string_view literal)
{
    return text.size() >= qsizetype(literal.size()) && startsWithLower(text.last(qsizetype(literal.size())), literal);
}

bool containsLower(QStringView text, std::string_view literal)
{
    for (qsizetype i = 0; i + qsizetype(literal.size()) <= text.size(); ++i) {
        if (startsWithLower(text.sliced(i), literal))
            return true;
    }
    return false;
}

// Vowels per letter and the longest run of consonants: a piece of a real word has both in the
// range of a language's words; a random one seldom does.
bool isVowel(char16_t c)
{
    c = lower(c);
    return c == u'a' || c == u'e' || c == u'i' || c == u'o' || c == u'u' || c == u'y';
}

bool readsAsWordPiece(QStringView piece)
{
    if (piece.size() < 4)
        return false;
    int vowels = 0, consonants = 0, longestConsonants = 0;
    for (QChar ch : piece) {
        if (isVowel(ch.unicode())) {
            ++vowels;
            consonants = 0;
        } else {
            longestConsonants = qMax(longestConsonants, ++consonants);
        }
    }
    return vowels * 5 >= piece.size() && vowels * 4 <= piece.size() * 3 && longestConsonants <= 3;
}

// The share of a word's letters that stand in pieces of real words, its pieces split as an
// identifier's writer split them (MemoryConsolidator, tst_bugReport_01, HTTPServer, ERR_TIMEOUT).
// A name of letters alone whose pieces are three letters long on average and one of them a
// word (scrollToEndRequested), or two and a half and two words (isMadeUpToolUseId), is a name
// whatever its other pieces: random letters change case about every other one.
double wordShare(QStringView word)
{
    qsizetype letters = 0, inWords = 0, pieces = 0, wordPieces = 0, shortPieces = 0, start = -1;
    bool digits = false;
    const auto close = [&](qsizetype end) {
        if (start >= 0) {
            ++pieces;
            if (readsAsWordPiece(word.sliced(start, end - start))) {
                // Between digits, a random run of four small letters reads as a word by chance.
                shortPieces += end - start == 4 && isLower(word[start].unicode());
                inWords += end - start;
                ++wordPieces;
            }
        }
        start = -1;
    };
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t c = word[i].unicode();
        if (!isLetter(c)) {
            digits |= isDigit(c);
            close(i);
            continue;
        }
        ++letters;
        if (start >= 0) {
            const char16_t before = word[i - 1].unicode();
            const bool camel = isLower(before) && isUpper(c);
            const bool acronymEnd = isUpper(before) && isUpper(c) && i + 1 < word.size() && isLower(word[i + 1].unicode());
            if (camel || acronymEnd)
                close(i);
        }
        if (start < 0)
            start = i;
    }
    close(word.size());
    const bool name = (letters >= pieces * 3 && wordPieces >= 1) || (letters * 2 >= pieces * 5 && wordPieces >= 2);
    if (letters == 0 || (!digits && name))
        return 1.0;
    return double(inWords - (digits ? shortPieces * 4 : 0)) / double(letters);
}

int base64Value(char16_t c)
{
    if (isUpper(c))
        return c - u'A';
    if (isLower(c))
        return c - u'a' + 26;
    if (isDigit(c))
        return c - u'0' + 52;
    if (c == u'+' || c == u'-')
        return 62;
    if (c == u'/' || c == u'_')
        return 63;
    return -1;
}

using Bytes = QVarLengthArray<char, 512>;

// The bytes of a base64 or base64url word; empty when it is none.
Bytes decodedBase64(QStringView word)
{
    while (word.endsWith(u'='))
        word.chop(1);
    if (word.size() % 4 == 1)
        return {};
    Bytes bytes;
    bytes.reserve(word.size() * 3 / 4);
    quint32 bits = 0;
    int count = 0;
    for (QChar ch : word) {
        const int value = base64Value(ch.unicode());
        if (value < 0)
            return {};
        bits = (bits << 6) | quint32(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.append(char((bits >> count) & 0xff));
        }
    }
    return bytes;
}

// DER that opens as a certificate, a certificate request or a public key (SubjectPublicKeyInfo),
// not as a private key (a version number first, or an encrypted key's octet string after its
// algorithm).
bool readsAsPublicDer(const Bytes &der)
{
    const auto lengthAt = [&](qsizetype at, qsizetype *contentAt) -> qsizetype {
        if (at + 1 >= der.size())
            return -1;
        const quint8 first = quint8(der[at + 1]);
        if (first < 0x80) {
            *contentAt = at + 2;
            return first;
        }
        const int bytes = first & 0x7f;
        if (bytes < 1 || bytes > 3 || at + 1 + bytes >= der.size())
            return -1;
        qsizetype length = 0;
        for (int b = 0; b < bytes; ++b)
            length = (length << 8) | quint8(der[at + 2 + b]);
        *contentAt = at + 2 + bytes;
        return length;
    };
    qsizetype inner = 0;
    if (der.size() < 8 || quint8(der[0]) != 0x30 || lengthAt(0, &inner) < 0 || quint8(der[inner]) != 0x30)
        return false;
    qsizetype innerContent = 0;
    const qsizetype innerLength = lengthAt(inner, &innerContent);
    if (innerLength < 0 || innerContent >= der.size())
        return false;
    const quint8 firstOfInner = quint8(der[innerContent]);
    if (firstOfInner == 0xa0 || firstOfInner == 0x02)
        return true; // a certificate's or a request's body
    const qsizetype after = innerContent + innerLength;
    return firstOfInner == 0x06 && after < der.size() && quint8(der[after]) == 0x03; // algorithm, then the key's bits
}

// An SSH public key's blob: its type's name first, as a length and the name.
bool readsAsSshPublicKey(const Bytes &blob)
{
    if (blob.size() < 12 || blob[0] != 0 || blob[1] != 0 || blob[2] != 0)
        return false;
    const QByteArrayView name(blob.data() + 4, qMin<qsizetype>(quint8(blob[3]), blob.size() - 4));
    return name.startsWith("ssh-") || name.startsWith("ecdsa-") || name.startsWith("sk-");
}

// Printable ASCII or UTF-8 throughout; the first control byte ends the look, as it comes early
// in random bytes.
bool readsAsText(const Bytes &bytes)
{
    if (bytes.size() < 6)
        return false;
    for (const char b : bytes) {
        const quint8 c = quint8(b);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
            return false;
    }
    return QByteArrayView(bytes.data(), bytes.size()).isValidUtf8();
}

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

// Hex and dashes (a digest, a commit, a UUID), or a 0x address; a short tag after a dash
// (8a1b2c3d4e5f6071-FRA) too.
bool readsAsHex(QStringView word)
{
    if (word.startsWith(u"0x") || word.startsWith(u"0X"))
        word = word.sliced(2);
    else if (word.size() == 17 && word.startsWith(u'h'))
        word = word.sliced(1); // a Rust symbol's hash
    qsizetype partStart = 0, tagged = 0;
    bool partHex = true;
    for (qsizetype i = 0; i <= word.size(); ++i) {
        if (i == word.size() || word[i] == u'-') {
            if (!partHex && (tagged += i - partStart) > 4)
                return false;
            partStart = i + 1;
            partHex = true;
        } else {
            partHex = partHex && isHex(word[i].unicode());
        }
    }
    return true;
}

// Prefixes that services give the random ids of their objects and requests (msg_, req_,
// chatcmpl-...), the hash names of subresource integrity (sha512-...), and public keys'.
bool hasOrdinaryPrefix(QStringView word)
{
    static constexpr auto prefixes = std::to_array<std::string_view>({"msg_", "msg-", "req_", "req-", "toolu_",
        "srvtoolu_", "chatcmpl-", "resp_", "run_", "call_", "file-", "file_", "asst_", "thread_", "batch_", "evt_",
        "cus_", "pi_", "ch_", "in_", "sub_", "prod_", "price_", "txn_", "sha1-", "sha256-", "sha384-", "sha512-",
        "compl_", "gen-", "cmpl-", "span_", "trace_",
        // Public by design: publishable keys of payment and map services, age's public keys.
        "pk.", "pk_test_", "pk_live_", "age1"});
    for (const std::string_view prefix : prefixes) {
        if (startsWithLower(word, prefix))
            return true;
    }
    return false;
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

bool namesASecret(QStringView name)
{
    if (name.isEmpty())
        return false;
    return SecretShapes::classifyName(name, false).strength == SecretShapes::Strength::Strong
        || containsLower(name, "secret") || containsLower(name, "token") || containsLower(name, "password");
}

// Names whose values are random by design and say nothing secret: ids of requests, hosts,
// traces and objects, tags, digests and nonces.
bool namesAnId(QStringView name)
{
    static constexpr auto endings = std::to_array<std::string_view>({"id", "ids", "etag", "integrity", "checksum",
        "digest", "hash", "nonce", "fingerprint", "thumbprint", "sha", "sha1", "sha256", "sha512", "md5", "cursor", "h1"});
    for (int round = 0; round < 2; ++round) {
        for (const std::string_view ending : endings) {
            if (endsWithLower(name, ending))
                return true;
        }
        while (!name.isEmpty() && (isDigit(name.back().unicode()) || name.back() == u'-'))
            name.chop(1); // x-amz-id-2
    }
    return false;
}

struct Shape {
    qsizetype upper = 0, lower = 0, digits = 0, changes = 0, longestRun = 0;
    double entropy = 0;
};

Shape shapeOf(QStringView word)
{
    Shape shape;
    std::array<int, 128> counts {};
    int previousClass = -1;
    qsizetype run = 0;
    for (QChar ch : word) {
        const char16_t c = ch.unicode();
        ++counts[c & 0x7f];
        const int klass = isDigit(c) ? 0 : isUpper(c) ? 1 : isLower(c) ? 2 : 3;
        shape.digits += klass == 0;
        shape.upper += klass == 1;
        shape.lower += klass == 2;
        if (klass != 3) {
            if (previousClass >= 0 && klass != previousClass)
                ++shape.changes;
            previousClass = klass;
        }
        run = c == u'-' || c == u'_' || c == u'.' ? 0 : run + 1;
        shape.longestRun = qMax(shape.longestRun, run);
    }
    // H = log2(n) - sum(c log2 c) / n, over the characters seen.
    const double size = double(word.size());
    double sum = 0;
    for (const int count : counts) {
        if (count > 1)
            sum += count * std::log2(double(count));
    }
    shape.entropy = std::log2(size) - sum / size;
    return shape;
}

// Somewhat below the entropy a random word of this length and these classes of characters
// reaches: about log2 of the number of distinct characters it is expected to draw.
double leastEntropy(const Shape &shape, qsizetype length)
{
    const double alphabet = (shape.digits > 0 ? 10 : 0) + (shape.upper > 0 ? 26 : 0) + (shape.lower > 0 ? 26 : 0)
        + (length > shape.digits + shape.upper + shape.lower ? 4 : 0);
    const double distinct = alphabet * (1 - std::pow(1 - 1 / alphabet, double(length)));
    return std::log2(distinct) - 0.5;
}

Verdict judge(QStringView text, qsizetype begin, QStringView word, bool decoded)
{
    // Its characters first: most words of a log end here, before any name is read.
    if (word.size() < leastNamedLength || word.contains(u"..."))
        return Verdict::Ordinary; // sk-...: a place-holder that shows a key's shape
    const Shape shape = shapeOf(word);
    const bool mixes = (shape.digits > 0 && shape.upper + shape.lower > 0) || (shape.upper > 0 && shape.lower > 0);
    const bool hex = readsAsHex(word);
    if ((!mixes && !hex) || SecretShapes::isPlaceholder(word))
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
        if (words >= 0.8 || (joined && words >= 0.5) || shape.changes * 5 < word.size())
            return Verdict::Ordinary; // or a camel-case name (scrollToEndRequested)
        return shape.entropy >= qMin(leastEntropy(shape, word.size()), 3.0) ? Verdict::Random : Verdict::Ordinary;
    }
    if (word.size() < leastLength || before.dataUri || namesAnId(before.name) || hasOrdinaryPrefix(word))
        return Verdict::Ordinary;
    const qsizetype letters = shape.upper + shape.lower;
    if (letters * 4 < word.size() || shape.longestRun < leastRun || shape.changes * 5 < word.size())
        return Verdict::Ordinary; // versions, dates, grouped codes
    if (shape.entropy < leastEntropy(shape, word.size()) || wordShare(word) >= 0.5)
        return Verdict::Ordinary;
    return decodesToOrdinary(word, decoded) ? Verdict::Ordinary : Verdict::Random;
}

// A path on disk is a path whatever its folders are called (a store's hashed folders too);
// base64 that starts with a slash has none of a path's dots, dashes or underscores, and a
// length of whole quads.
bool readsAsPath(QStringView text, qsizetype begin, QStringView word)
{
    if (word.startsWith(u"~/") || word.startsWith(u"./") || word.startsWith(u"../"))
        return true;
    if (!word.startsWith(u'/') || word.startsWith(u"//") || (begin > 0 && text[begin - 1] == u':'))
        return false;
    for (QChar c : word) {
        if (c == u'.' || c == u'-' || c == u'_' || c == u'~')
            return true;
    }
    return word.size() % 4 != 0 && !word.endsWith(u'=');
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
    if (readsAsPath(text, begin, word))
        return;
    if (hasOrdinaryPrefix(word))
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

bool isArmourLine(QStringView line)
{
    if (line.size() > 80)
        return false;
    // A PGP block's headers (Version:, Comment:) and its blank line.
    if (const qsizetype colon = line.indexOf(u": "); colon > 0) {
        for (QChar c : line.first(colon)) {
            if (!isAlnum(c.unicode()) && c != u'-')
                return false;
        }
        return true;
    }
    for (QChar c : line) {
        if (base64Value(c.unicode()) < 0 && c != u'=' && c != u'\r' && c != u' ')
            return false;
    }
    return true;
}

// Past a public key's, a certificate's or a PGP public block's armour, or -1: its BEGIN line,
// the lines of base64 and headers after it, and its END line. A line of anything else ends
// the skip, so an armour's opening cannot hide the text after it.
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
    qsizetype k = text.indexOf(u'\n', headerEnd);
    while (k >= 0 && k + 1 < text.size()) {
        const qsizetype lineAt = k + 1;
        qsizetype lineEnd = lineAt;
        while (lineEnd < text.size() && lineEnd - lineAt <= 80 && text[lineEnd] != u'\n')
            ++lineEnd;
        const QStringView line = text.sliced(lineAt, lineEnd - lineAt);
        if (line.startsWith(u"-----END "))
            return lineEnd;
        if (!isArmourLine(line))
            return lineAt;
        k = lineEnd < text.size() && text[lineEnd] == u'\n' ? lineEnd : -1;
    }
    return text.size();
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
