#include "core/SecretScanner.h"

#include <QByteArray>

#include <algorithm>
#include <array>

// Keys named in running text, and the authentication schemes that carry one wherever they
// stand.
namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

// 8, 16 or 40 hexadecimal digits in one case: how OpenPGP writes key ids and fingerprints.
bool isKeyId(QStringView word)
{
    if (word.size() != 8 && word.size() != 16 && word.size() != 40)
        return false;
    bool upper = false, lower = false;
    for (QChar ch : word) {
        const char16_t c = ch.unicode();
        upper |= c >= u'A' && c <= u'F';
        lower |= c >= u'a' && c <= u'f';
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return !(upper && lower);
}

// user:password, as HTTP basic authentication encodes it.
bool decodesToUserAndPassword(QStringView token)
{
    if (token.size() < 8 || token.size() > 512)
        return false;
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(token.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    for (char c : decoded.decoded) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return decoded.decoded.indexOf(':') > 0;
}

} // namespace

// "signing key 3q2+7w/...": a run of key material within a few words after a word that
// names a key, on the same line.
void Scanner::namedInProse(qsizetype from)
{
    qsizetype k = from;
    int words = 0;
    if (k < n && !isBlank(t[k]) && t[k] != u':' && t[k] != u'=' && !breakAt(k)) {
        // The naming word is part of a longer run (<key>Token</key>): the rest of that run is no
        // word of its own.
        k = proseWordEnd(k, proseWordMemo[0]);
        ++words;
    }
    for (; words < 4; ++words) {
        while (k < n && (isBlank(t[k]) || t[k] == u':' || t[k] == u'='))
            ++k;
        if (atLineEnd(k))
            return;
        const qsizetype e = proseWordEnd(k, proseWordMemo[words]);
        if (e - k > 512 || (proseMemo.from == k && !proseMemo.closed)) {
            k = e; // too long for a key in prose, or weighed before
            continue;
        }
        proseMemo = {k, e, false};
        qsizetype b = k;
        while (b < e && QStringView(u"\"'([{<`").contains(t[b]))
            ++b;
        qsizetype c = e;
        while (c > b && QStringView(u"\"'.,;:)]}>`").contains(t[c - 1]))
            --c;
        const QStringView candidate = t.sliced(b, c - b);
        if (isKeyId(candidate))
            return; // a public key's id or fingerprint (gpg: key 4AEE18F83AFDEB23)
        if (readsAsKeyMaterial(candidate)) {
            proseMemo.closed = true;
            add(b, c, atLineEnd(e));
            return;
        }
        k = e;
    }
}

// Bearer <token>, and Basic <user:password in base64>, wherever they stand.
qsizetype Scanner::authScheme(QStringView name, qsizetype j)
{
    const bool bearer = name.compare(u"bearer", Qt::CaseInsensitive) == 0;
    const bool basic = name.compare(u"basic", Qt::CaseInsensitive) == 0;
    if (!bearer && !basic)
        return -1;
    const auto readsAsItsCredential = [&](QStringView token) {
        return bearer ? (readsAsCredential(token) || token.size() >= 12) : decodesToUserAndPassword(token);
    };
    if (at(j) != u' ') {
        // 'Bearer' header value: <token>: the scheme named in quotes, its token after the next
        // colon or equals sign on the line.
        const Quote opening = quoteBefore(j - name.size());
        if (!opening.mark || opening.escapes || at(j) != opening.mark)
            return -1;
        qsizetype k = j + 1;
        while (k < n && k - j < 48 && t[k] != u':' && t[k] != u'=' && !breakAt(k) && t[k] != opening.mark)
            ++k;
        if (at(k) != u':' && at(k) != u'=')
            return -1;
        const qsizetype b = skipBlanks(k + 1);
        qsizetype e = b;
        while (e < n && e - b < 1024 && (isKeyChar(t[e]) || QStringView(u".~+/=").contains(t[e])))
            ++e;
        const QStringView token = t.sliced(b, e - b);
        if (isPlaceholder(token) || !readsAsItsCredential(token))
            return -1;
        add(b, e, false);
        return e;
    }
    // "Basic " + "dXNlcjpw...": the scheme's string closes after its blank, and a literal is
    // added to it.
    if (const Quote opening = quoteBefore(j - name.size()); opening.mark && !opening.escapes) {
        qsizetype k = skipBlanks(j);
        if (at(k) == opening.mark) {
            k = skipBlanks(k + 1);
            if (at(k) != u'+')
                return -1;
            k = skipBlanks(k + 1);
            const Quote literal = quoteStartingAt(k);
            if (!literal.mark || literal.escapes)
                return -1;
            bool closed = false;
            const qsizetype b = k + 1;
            const qsizetype e = closingQuote(b, literal, &closed);
            if (!closed || e - b > 1024 || !readsAsItsCredential(t.sliced(b, e - b)))
                return -1;
            add(b, e, false);
            return e + 1;
        }
    }
    const qsizetype b = skipBlanks(j);
    qsizetype e = b;
    while (e < n && (isKeyChar(t[e]) || QStringView(u".~+/=").contains(t[e])))
        ++e;
    const QStringView token = t.sliced(b, e - b);
    const bool parameter = token.endsWith(u'=') && allLetters(QStringView(token).chopped(1));
    if (isPlaceholder(token) || (parameter && at(e) == u'"'))
        return -1; // a challenge's realm="..." rather than a token
    if (readsAsItsCredential(token)) {
        add(b, e, false);
        return e;
    }
    return -1;
}

// user:$apr1$..., root:$6$...:19500:..., carol:{SHA}...: the hash of a password in an
// htpasswd or shadow line; `from` is just past the colon.
qsizetype Scanner::passwordHash(qsizetype from)
{
    qsizetype bodyStart = -1;
    if (at(from) == u'$') {
        // crypt(3)'s $id$: MD5, bcrypt, SHA-256/512, yescrypt, gost-yescrypt, scrypt; Apache's apr1.
        qsizetype k = from + 1;
        while (k < n && k - from <= 5 && (isLetter(t[k]) || t[k].isDigit()))
            ++k;
        const QStringView id = t.sliced(from + 1, k - from - 1);
        static constexpr std::array<QStringView, 14> ids {
            u"1", u"2", u"2a", u"2b", u"2x", u"2y", u"5", u"6", u"7", u"y", u"gy", u"apr1", u"md5", u"sha1"};
        if (at(k) != u'$' || std::find(ids.begin(), ids.end(), id) == ids.end())
            return -1;
        bodyStart = k + 1;
    } else if (at(from) == u'{') {
        qsizetype k = from + 1;
        while (k < n && k - from <= 12 && (isLetter(t[k]) || t[k].isDigit() || t[k] == u'-'))
            ++k;
        const QStringView scheme = t.sliced(from + 1, k - from - 1);
        static constexpr std::array<QStringView, 9> schemes {
            u"SHA", u"SSHA", u"SHA256", u"SSHA256", u"SHA512", u"SSHA512", u"MD5", u"SMD5", u"CRYPT"};
        if (at(k) != u'}' || std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
            return -1;
        bodyStart = k + 1;
    } else {
        return -1;
    }
    // The hash runs to the next field (:) or the end of its word.
    qsizetype e = bodyStart;
    while (e < n && e - bodyStart < 1024
        && (isKeyChar(t[e]) || t[e] == u'.' || t[e] == u'/' || t[e] == u'$' || t[e] == u'=' || t[e] == u','
            || t[e] == u'+'))
        ++e;
    if (e - bodyStart < 8)
        return -1;
    add(bodyStart, e, false);
    return e;
}

} // namespace kestrune::SecretScan
