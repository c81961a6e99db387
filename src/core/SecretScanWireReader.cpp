#include "core/SecretScanWireReader.h"

#include <QByteArray>

#include <algorithm>

namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

bool isBase64(QChar c)
{
    return isKeyChar(c) || c == u'+' || c == u'/' || c == u'=';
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

// user:password@localhost: an example's password that names itself.
bool namesItsPart(QStringView password)
{
    for (const char16_t *word : {u"password", u"pass", u"passwd", u"secret", u"pwd"}) {
        if (password.compare(QStringView(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// scheme://user:password@host takes out the password; scheme://token@host a user part that
// reads as key material (a token given as the user of a git remote).
void WireReader::urlCredentials()
{
    qsizetype from = 0;
    qsizetype hit;
    while ((hit = t.indexOf(u"://", from)) >= 0) {
        from = hit + 3;
        // A scheme starts with a letter and goes on with letters, digits, + - and .
        // (postgresql+psycopg2, s3).
        qsizetype scheme = hit;
        while (scheme > 0 && hit - scheme < 32
            && (isLetter(t[scheme - 1]) || t[scheme - 1].isDigit() || t[scheme - 1] == u'+' || t[scheme - 1] == u'-'
                || t[scheme - 1] == u'.'))
            --scheme;
        while (scheme < hit && !isLetter(t[scheme]))
            ++scheme;
        if (scheme == hit)
            continue;
        qsizetype k = from;
        while (k < n && k - from < 256) {
            const char16_t c = t[k].unicode();
            if (c == u'@' || c == u'/' || c == u'?' || c == u'#' || c == u'"' || c == u'\'' || c == u'<' || c == u'>'
                || c == u'\\' || isBlank(t[k]) || isLineBreak(t[k]))
                break;
            ++k;
        }
        if (at(k) == u'@' && k > from) {
            const QStringView userInfo = t.sliced(from, k - from);
            const qsizetype colon = userInfo.indexOf(u':');
            if (colon >= 0) {
                if (!isPlaceholder(userInfo.sliced(colon + 1)) && !namesItsPart(userInfo.sliced(colon + 1)))
                    add(from + colon + 1, k, false);
            } else if (readsAsKeyMaterial(userInfo)) {
                add(from, k, false);
            }
        }
        from = qMax(from, pathSecrets(qMax(from, k)));
    }
}

// The segments of a URL's path from `from` (its host or its user part) that are secrets: every
// segment with a digit after a webhook's marker (an incoming webhook's path is its secret), and
// a segment that mixes as key material does anywhere else ("/t/<token>/"), unless it is a hash
// or an id (a commit, a UUID).
qsizetype WireReader::pathSecrets(qsizetype from)
{
    qsizetype k = from;
    while (k < n && k - from < 256 && t[k] != u'/' && !isBlank(t[k]) && !breakAt(k) && t[k] != u'"' && t[k] != u'\\'
        && t[k] != u'\'' && t[k] != u'<' && t[k] != u'>' && t[k] != u'?' && t[k] != u'#')
        ++k;
    bool webhook = false;
    for (int segments = 0; segments < 32 && at(k) == u'/'; ++segments) {
        const qsizetype b = k + 1;
        qsizetype e = b;
        while (e < n && e - b < 512 && (isKeyChar(t[e]) || t[e] == u'@' || t[e] == u'.' || t[e] == u'~'))
            ++e;
        const QStringView segment = t.sliced(b, e - b);
        bool digit = false;
        for (QChar c : segment)
            digit = digit || c.isDigit();
        if (webhook ? digit && segment.size() >= 8
                    : readsAsKeyMaterial(segment) && !readsAsHexOrUuid(segment) && !segment.contains(u'.'))
            add(b, e, false);
        webhook = webhook
            || QStringView(segment).compare(u"hooks", Qt::CaseInsensitive) == 0
            || QStringView(segment).compare(u"webhooks", Qt::CaseInsensitive) == 0
            || QStringView(segment).compare(u"webhook", Qt::CaseInsensitive) == 0
            || QStringView(segment).compare(u"webhookb2", Qt::CaseInsensitive) == 0
            || QStringView(segment).compare(u"IncomingWebhook", Qt::CaseInsensitive) == 0;
        k = e;
    }
    return k;
}

// Bearer <token>, and Basic <user:password in base64>, wherever they stand.
qsizetype WireReader::authScheme(QStringView name, qsizetype j)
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

// AUTH PLAIN <base64> (SMTP) and <tag> LOGIN <user> <password> (IMAP).
qsizetype WireReader::ftpPass(qsizetype i, qsizetype j)
{
    // FTP's PASS <password> as a client's debug output or a wire log shows it: after the
    // client's direction mark ("---> PASS", "> PASS", "C: PASS").
    const QStringView before = t.sliced(lineStart, i - lineStart).trimmed();
    if (!(before == u"--->" || before == u">" || before == u"C:"))
        return -1; // a test runner's "PASS tests/a.js" at a line's start
    const qsizetype b = j + 1;
    qsizetype e = tokenEnd(b, 256);
    if (t.sliced(b, e - b).endsWith(u"\\r\\n"))
        e -= 4;
    if (e == b || !atLineEnd(skipBlanks(tokenEnd(b, 256))) || isPlaceholder(t.sliced(b, e - b)))
        return -1;
    add(b, e, false);
    return e;
}

qsizetype WireReader::wireLogin(QStringView name, qsizetype i, qsizetype j)
{
    if (name.compare(u"AUTH", Qt::CaseInsensitive) == 0) {
        if (at(j) != u' '
            || t.sliced(j + 1).first(qMin<qsizetype>(6, n - j - 1)).compare(u"PLAIN ", Qt::CaseInsensitive))
            return -1;
        const qsizetype b = skipBlanks(j + 7);
        qsizetype e = b;
        while (e < n && e - b < 1024 && isBase64(t[e]))
            ++e;
        if (e - b < 8 || !atLineEnd(skipBlanks(e)))
            return -1;
        add(b, e, false);
        return e;
    }
    if (name == u"PASS" && at(j) == u' ')
        return ftpPass(i, j);
    if (name.compare(u"LOGIN", Qt::CaseInsensitive) || i - lineStart > 40 || at(j) != u' ')
        return -1;
    // A tag before it on its line ("a001", or "C: a001" in a client's side of a wire log, or
    // "  07:42.12 > b'a001" as Python's imaplib prints the bytes it sends).
    const QStringView before = t.sliced(lineStart, i - lineStart).trimmed();
    const qsizetype blank = before.lastIndexOf(u' ');
    QStringView tag = blank < 0 ? before : before.sliced(blank + 1);
    char16_t literal = 0; // the quote of the bytes literal the command stands in
    if (tag.size() > 2 && tag[0] == u'b' && (tag[1] == u'\'' || tag[1] == u'"')) {
        literal = tag[1].unicode();
        tag = tag.sliced(2);
    }
    if (tag.isEmpty() || tag.size() > 16
        || !std::all_of(tag.begin(), tag.end(), [](QChar c) { return isKeyChar(c) || c == u'.'; }))
        return -1;
    if (blank >= 0) {
        const QStringView direction = before.first(blank).trimmed();
        if (!direction.endsWith(u':') && !direction.endsWith(u'>'))
            return -1;
    }
    // Two arguments, the user and the password, each an atom or a quoted string, ending the line.
    qsizetype k = j;
    qsizetype b = 0, e = 0;
    for (int argument = 0; argument < 2; ++argument) {
        k = skipBlanks(k);
        if (atLineEnd(k))
            return -1;
        if (at(k) == u'"') {
            bool closed = false;
            b = k + 1;
            e = closingQuote(b, {u'"', 0, k}, &closed);
            if (!closed)
                return -1;
            k = e + 1;
        } else {
            b = k;
            e = k = tokenEnd(k);
            if (literal && e > b && t[e - 1] == literal)
                e = k = e - 1; // the literal's closing quote
        }
    }
    if (literal) {
        if (t.sliced(k).startsWith(u"\\r\\n"))
            k += 4;
        if (at(k) != literal)
            return -1;
        ++k;
    }
    if (!atLineEnd(skipBlanks(k)))
        return -1;
    addValue(b, e);
    return k;
}

// /bot<id>:<secret>/method, the bot token in a request path.
void WireReader::botTokens()
{
    qsizetype from = 0;
    qsizetype hit;
    while ((hit = t.indexOf(u"/bot", from)) >= 0) {
        qsizetype k = hit + 4;
        from = k;
        const qsizetype idStart = k;
        while (k < n && k - idStart < 16 && t[k].isDigit())
            ++k;
        if (k - idStart < 5 || at(k) != u':')
            continue;
        const qsizetype secretStart = ++k;
        while (k < n && k - secretStart < 256 && isKeyChar(t[k]))
            ++k;
        if (k - secretStart >= 30)
            add(secretStart, k, false);
        from = k;
    }
}

} // namespace kestrune::SecretScan
