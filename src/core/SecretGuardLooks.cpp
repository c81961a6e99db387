#include "core/SecretGuardLooks.h"

#include "core/SecretShapes.h"

#include <QString>

#include <array>
#include <cmath>

namespace kestrune::SecretGuard::Looks {

namespace {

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

} // namespace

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
    // Every prefix ends at its first mark or digit: only those of that length are compared.
    qsizetype head = 0;
    while (head < word.size() && head < 10 && isLetter(word[head].unicode()))
        ++head;
    if (head >= word.size() || head == 10)
        return false;
    for (const std::string_view prefix : prefixes) {
        if (prefix.size() > std::size_t(head) && startsWithLower(word, prefix))
            return true;
    }
    return false;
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
        if (base64Value(c.unicode()) < 0 && c != u'=' && c != u'\r')
            return false;
    }
    return true;
}

} // namespace kestrune::SecretGuard::Looks
