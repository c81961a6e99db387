#include "core/SecretScanEncodedReader.h"

#include "core/SecretGuardLooks.h"
#include "core/SecretScanner.h"

#include <QStringDecoder>

#include <algorithm>

namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

// Runs and blocks longer than this are not decoded: no key file or keystore is that long.
constexpr qsizetype kMaxDecoded = 64 * 1024;
constexpr qsizetype kMinDecoded = 16;

bool isBase64Char(QChar ch)
{
    const char16_t c = ch.unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// A run of base64 that is part of a name, a file name, an address or a URL's escapes.
bool continuesWord(QChar c)
{
    return isBase64Char(c) || c == u'_' || c == u'-' || c == u'.' || c == u'%' || c == u'@';
}

// The DER of a private key or a keystore: a SEQUENCE whose first member is a small version
// number (PKCS#1 and PKCS#8 keys: 0, EC keys: 1, PKCS#12: 3). A certificate's and a public key's
// first member is another SEQUENCE.
bool readsAsPrivateDer(const QByteArray &bytes)
{
    if (bytes.size() < 8 || quint8(bytes[0]) != 0x30)
        return false;
    const quint8 length = quint8(bytes[1]);
    const qsizetype header = length < 0x80 ? 2 : length >= 0x81 && length <= 0x83 ? 2 + (length - 0x80) : -1;
    if (header < 0 || bytes.size() < header + 3)
        return false;
    const quint8 version = quint8(bytes[header + 2]);
    return quint8(bytes[header]) == 0x02 && quint8(bytes[header + 1]) == 0x01
        && (version == 0 || version == 1 || version == 3);
}

// user:password, as HTTP basic authentication and `echo -n user:pass | base64` give it.
bool readsAsUserAndPassword(QStringView text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0 || text.size() - colon - 1 < 4 || colon > 128)
        return false;
    for (QChar c : text.first(colon)) {
        if (!isKeyChar(c) && c != u'.' && c != u'@' && c != u'+')
            return false;
    }
    for (QChar c : text.sliced(colon + 1)) {
        if (c.isSpace() || c.unicode() < 0x21)
            return false;
    }
    // Not a time or a port ("12:30:45", "host:8080"), a drive's path ("C:\\Windows"), an
    // address ("https://...", "mailto:...") or a word after a label ("status:ok").
    const QStringView user = text.first(colon), password = text.sliced(colon + 1);
    if (password.contains(u':') || allDigits(password) || allDigits(user) || user.size() == 1)
        return false;
    if (password.startsWith(u'/') || password.startsWith(u'\\'))
        return false;
    for (QStringView scheme : {u"mailto", u"tel", u"urn", u"data", u"file", u"javascript", u"about", u"sip"}) {
        if (user.compare(scheme, Qt::CaseInsensitive) == 0)
            return false;
    }
    return !allLetters(password) || password.size() >= 12;
}

int base64Value(QChar ch)
{
    const char16_t c = ch.unicode();
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    return c == u'+' ? 62 : 63;
}

// Whether the first bytes a run decodes to may start a text or a DER structure: most runs of
// letters (identifiers, words) decode to bytes that start neither, and are not decoded whole.
bool mayHoldText(QStringView run)
{
    const auto textByte = [](quint32 byte) {
        return (byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\r' || byte == '\t' || byte >= 0x80;
    };
    const qsizetype groups = qMin<qsizetype>(run.size() / 4, 4);
    for (qsizetype g = 0; g < groups; ++g) {
        quint32 bits = 0;
        for (qsizetype c = 0; c < 4; ++c) {
            const QChar ch = run[g * 4 + c];
            bits = (bits << 6) | (ch == u'=' ? 0 : quint32(base64Value(ch)));
        }
        if (g == 0 && (bits >> 16) == 0x30)
            return true; // a DER SEQUENCE
        if (!textByte(bits >> 16) || !textByte((bits >> 8) & 0xFF) || !textByte(bits & 0xFF))
            return false;
    }
    return true;
}

} // namespace

qsizetype EncodedReader::runEnd(qsizetype from) const
{
    qsizetype e = from;
    while (e < n && e - from < kMaxDecoded && isBase64Char(t[e]))
        ++e;
    for (int padding = 0; padding < 2 && at(e) == u'='; ++padding)
        ++e;
    return e;
}

bool EncodedReader::standsAlone(qsizetype begin, qsizetype end) const
{
    qsizetype p = begin;
    while (p > 0 && isBlank(t[p - 1]))
        --p;
    const bool starts = p == 0 || isLineBreak(t[p - 1]) || followsEscapedBreak(t, p);
    return starts && atLineEnd(skipBlanks(end));
}

bool EncodedReader::readsAsKeyLine(QStringView run) const
{
    // The widths keys are wrapped at: PEM's 64, OpenSSH's 70, MIME's and `base64`'s 76.
    if (run.size() != 64 && run.size() != 70 && run.size() != 76)
        return false;
    bool upper = false, lower = false, digit = false;
    for (QChar c : run) {
        upper |= c >= u'A' && c <= u'Z';
        lower |= c >= u'a' && c <= u'z';
        digit |= c >= u'0' && c <= u'9';
    }
    return upper && lower && digit && readsAsKeyMaterial(run) && !readsAsHexOrUuid(run);
}

bool EncodedReader::namedAsIdOrDigest(qsizetype begin) const
{
    // Back over what parts a name from its value: "> ", ": ", ":", "=" and quotes.
    qsizetype k = begin;
    while (k > 0 && begin - k < 4
        && (isBlank(t[k - 1]) || t[k - 1] == u':' || t[k - 1] == u'=' || t[k - 1] == u'>' || t[k - 1] == u'"'
            || t[k - 1] == u'\''))
        --k;
    if (k == begin)
        return false;
    const qsizetype nameEnd = k;
    while (k > 0 && nameEnd - k < 64 && (isNameChar(t[k - 1]) || t[k - 1] == u'-'))
        --k;
    const QStringView name = t.sliced(k, nameEnd - k);
    return SecretGuard::Looks::namesAnId(name) && !SecretGuard::Looks::namesASecret(name);
}

bool EncodedReader::holdsSecret(const QByteArray &bytes) const
{
    if (readsAsPrivateDer(bytes))
        return true;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\r' && c != u'\t')
            return false; // binary, not text
    }
    if (readsAsUserAndPassword(text))
        return true;
    // A text holding credentials: a key file, a configuration, a registry's auths. Read once:
    // what it holds in base64 again is not decoded.
    return !m_decoded && !Scanner(text, true).run().isEmpty();
}

QList<EncodedReader::Run> EncodedReader::wrappedRuns(qsizetype k, qsizetype e) const
{
    // The lines `base64` wraps at one width, decoded as one: a key file's secret may stand in
    // any of them.
    QList<Run> runs {{k, e}};
    const qsizetype width = e - k;
    if (width < 60 || width % 4 != 0 || !standsAlone(k, e))
        return runs;
    qsizetype last = e;
    for (qsizetype total = width; total < kMaxDecoded;) {
        const qsizetype q = skipBlanks(last);
        const int br = q < n ? breakAt(q) : 0;
        if (!br)
            break;
        const qsizetype b = skipBlanks(q + br);
        const qsizetype end = b < n && isBase64Char(t[b]) ? runEnd(b) : b;
        // Every line of the wrapping holds whole groups of four, the last one too.
        if (end == b || end - b > width || (end - b) % 4 != 0 || !standsAlone(b, end))
            break;
        runs.append({b, end});
        total += end - b;
        last = end;
        if (end - b < width)
            break;
    }
    return runs;
}

bool EncodedReader::decodesToSecret(const QList<Run> &runs, QByteArray &joined) const
{
    joined.clear();
    for (const Run &run : runs) {
        for (qsizetype c = run.begin; c < run.end; ++c)
            joined += char(t[c].unicode());
    }
    while (joined.size() % 4 != 0 && joined.size() % 4 != 1)
        joined += '=';
    if (joined.size() % 4 != 0)
        return false;
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(joined, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && holdsSecret(decoded.decoded);
}

QList<EncodedReader::Run> EncodedReader::publicBlocks() const
{
    // -----BEGIN CERTIFICATE----- ... -----END CERTIFICATE-----, a public key's or a PGP public
    // key block's armour: what they hold is published.
    QList<Run> blocks;
    for (qsizetype at = t.indexOf(u"-----BEGIN "); at >= 0 && at < n; at = t.indexOf(u"-----BEGIN ", at + 1)) {
        const qsizetype labelBegin = at + 11;
        const qsizetype labelEnd = t.indexOf(u"-----", labelBegin);
        if (labelEnd < 0 || labelEnd - labelBegin > 48)
            continue;
        const QStringView label = t.sliced(labelBegin, labelEnd - labelBegin);
        if (!(label.endsWith(u"PUBLIC KEY") || label.endsWith(u"PUBLIC KEY BLOCK") || label == u"CERTIFICATE"
                || label == u"TRUSTED CERTIFICATE" || label == u"CERTIFICATE REQUEST" || label == u"X509 CRL"
                || label == u"PGP SIGNATURE"))
            continue;
        const qsizetype end = t.indexOf(u"-----END ", labelEnd);
        if (end < 0)
            break;
        blocks.append({at, end});
        at = end;
    }
    return blocks;
}

void EncodedReader::encodedSecrets()
{
    // What the other readers took, in order: a run inside it is not decoded again.
    QList<Span> taken = s.spans;
    std::sort(taken.begin(), taken.end(), [](const Span &a, const Span &b) { return a.begin < b.begin; });
    qsizetype nextTaken = 0;
    qsizetype takenUntil = -1; // the furthest end of the stretches that start before the run
    const auto alreadyTaken = [&](qsizetype b, qsizetype e) {
        while (nextTaken < taken.size() && taken[nextTaken].begin <= b)
            takenUntil = qMax(takenUntil, taken[nextTaken++].end);
        return takenUntil >= e;
    };
    const QList<Run> published = publicBlocks();
    qsizetype nextPublished = 0;
    QList<Run> runs;
    QByteArray joined;
    qsizetype k = 0;
    while (k < n) {
        while (nextPublished < published.size() && published[nextPublished].end <= k)
            ++nextPublished;
        if (nextPublished < published.size() && published[nextPublished].begin <= k) {
            k = published[nextPublished].end; // a certificate's or a public key's body
            continue;
        }
        if (!isBase64Char(t[k])) {
            ++k;
            continue;
        }
        // A run starts after something that is no part of a word, or after an escaped break.
        if (k > 0 && continuesWord(t[k - 1]) && !followsEscapedBreak(t, k)) {
            k = runEnd(k);
            continue;
        }
        if ((t[k] == u'n' || t[k] == u'r' || t[k] == u't') && k > 0 && t[k - 1] == u'\\'
            && isEscapingBackslash(t, k - 1)) {
            ++k; // the letter of an escaped break
            continue;
        }
        const qsizetype e = runEnd(k);
        if (e - k < kMinDecoded || (e < n && (continuesWord(t[e]) || t[e] == u'=')) || alreadyTaken(k, e)) {
            k = e;
            continue;
        }
        runs = wrappedRuns(k, e);
        const bool secret = !m_decoded && mayHoldText(t.sliced(k, e - k)) && decodesToSecret(runs, joined);
        for (const Run &run : std::as_const(runs)) {
            // A key's line has no name before it; an id or a digest of its width may have one.
            if (secret || (readsAsKeyLine(t.sliced(run.begin, run.end - run.begin)) && !namedAsIdOrDigest(run.begin)))
                add(run.begin, run.end, false);
        }
        k = runs.last().end;
    }
}

} // namespace kestrune::SecretScan
