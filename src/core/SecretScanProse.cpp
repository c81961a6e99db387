#include "core/SecretScanner.h"

#include <QByteArray>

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
        k = proseWordEnd(k);
        ++words;
    }
    for (; words < 4; ++words) {
        while (k < n && (isBlank(t[k]) || t[k] == u':' || t[k] == u'='))
            ++k;
        if (atLineEnd(k))
            return;
        const qsizetype e = proseWordEnd(k);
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
    if ((!bearer && !basic) || at(j) != u' ')
        return -1;
    const qsizetype b = skipBlanks(j);
    qsizetype e = b;
    while (e < n && (isKeyChar(t[e]) || QStringView(u".~+/=").contains(t[e])))
        ++e;
    const QStringView token = t.sliced(b, e - b);
    if (isPlaceholder(token) || at(e) == u'"')
        return -1; // a challenge's realm="..." rather than a token
    if (bearer ? (readsAsCredential(token) || token.size() >= 12) : decodesToUserAndPassword(token)) {
        add(b, e, false);
        return e;
    }
    return -1;
}

} // namespace kestrune::SecretScan
