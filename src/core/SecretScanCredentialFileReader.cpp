#include "core/SecretScanCredentialFileReader.h"

#include <algorithm>
#include <array>

namespace kestrune::SecretScan {

using namespace SecretShapes;

void CredentialFileReader::startLine(qsizetype i)
{
    pgpassEntry(i);
    cookieJarLine(i);
    // A .netrc goes on while its lines start with its keywords.
    const qsizetype first = skipBlanks(i);
    if (m_netrc && !atLineEnd(first) && !isNetrcKeyword(t.sliced(first, tokenEnd(first, 16) - first)))
        m_netrc = false;
}

// machine <host> (login|password|account|line end) starts a .netrc; within it the token
// after password or account is a secret.
qsizetype CredentialFileReader::netrcWord(QStringView name, qsizetype i, qsizetype j)
{
    if (name == u"machine" || (name == u"default" && skipBlanks(lineStart) == i)) {
        qsizetype next = skipBlanks(j);
        if (next == j || atLineEnd(next))
            return -1;
        if (name == u"machine") {
            const qsizetype hostEnd = tokenEnd(next, 256);
            if (isNetrcKeyword(t.sliced(next, hostEnd - next)))
                return -1;
            next = skipBlanks(hostEnd);
        }
        if (atLineEnd(next) || isNetrcKeyword(t.sliced(next, tokenEnd(next, 16) - next)))
            m_netrc = true;
        return -1;
    }
    if (m_netrc && (name == u"password" || name == u"passwd" || name == u"account")) {
        const qsizetype v = skipBlanks(j);
        if (v == j || atLineEnd(v))
            return -1;
        const qsizetype e = tokenEnd(v);
        addValue(v, e);
        return e;
    }
    return -1;
}

// host:port:database:user:password, a line of a .pgpass file, at a line start or standing
// on its own after a blank.
void CredentialFileReader::pgpassEntry(qsizetype from)
{
    std::array<qsizetype, 5> starts {from};
    int fieldCount = 1;
    qsizetype k = from;
    for (; k < n && k - from < 1024; ++k) {
        if (isBlank(t[k]) || breakAt(k))
            break;
        if (t[k] == u'\\') {
            ++k; // an escaped : or backslash
            continue;
        }
        if (t[k] == u':') {
            if (fieldCount == 5)
                return;
            starts[fieldCount++] = k + 1;
        }
    }
    if (fieldCount != 5 || k > n)
        return;
    const auto part = [&](int index) {
        const qsizetype end = index == 4 ? qMin(k, n) : starts[index + 1] - 1;
        return t.sliced(starts[index], end - starts[index]);
    };
    const QStringView host = part(0), port = part(1);
    bool hostOk = !host.isEmpty();
    bool dottedDigits = true;
    for (QChar c : host) {
        hostOk = hostOk && (isKeyChar(c) || c == u'.' || c == u'*' || c == u'/');
        dottedDigits = dottedDigits && (c.isDigit() || c == u'.');
    }
    if (!hostOk || (host.front().isDigit() && !dottedDigits))
        return;
    bool portOk = port == u"*" || (!port.isEmpty() && port.size() <= 5);
    for (QChar c : port)
        portOk = portOk && (port == u"*" || c.isDigit());
    if (!portOk || part(2).isEmpty() || part(3).isEmpty() || part(4).isEmpty())
        return;
    add(starts[4], qMin(k, n), false);
}

void CredentialFileReader::cookieJarLine(qsizetype from)
{
    // Seven fields apart by tabs, real or escaped in a log record; a blank before the seventh
    // means no cookie line.
    std::array<qsizetype, 7> starts {from};
    std::array<qsizetype, 6> ends {};
    int field = 0;
    qsizetype k = from;
    for (; k < n && k - from < 4096; ++k) {
        const int tab = t[k] == u'\t' ? 1 : t[k] == u'\\' && at(k + 1) == u't' && isEscapingBackslash(t, k) ? 2 : 0;
        if (tab) {
            ends[field] = k;
            starts[++field] = k + tab;
            k += tab - 1;
            if (field == 6)
                break;
            continue;
        }
        if (isBlank(t[k]) || breakAt(k))
            return;
    }
    if (field != 6)
        return;
    qsizetype valueEnd = starts[6];
    while (valueEnd < n && valueEnd - starts[6] < 4096 && !breakAt(valueEnd) && t[valueEnd] != u'\t'
        && !(t[valueEnd] == u'\\' && at(valueEnd + 1) == u't'))
        ++valueEnd;
    const auto part = [&](int index) { return t.sliced(starts[index], ends[index] - starts[index]); };
    const auto isFlag = [](QStringView flag) { return flag == u"TRUE" || flag == u"FALSE"; };
    if (part(0).isEmpty() || !isFlag(part(1)) || !isFlag(part(3)) || !allDigits(part(4)) || part(5).isEmpty())
        return;
    addValue(starts[6], valueEnd);
}

// user:$apr1$..., root:$6$...:19500:..., carol:{SHA}...: the hash of a password in an
// htpasswd or shadow line; `from` is just past the colon.
qsizetype CredentialFileReader::passwordHash(qsizetype from)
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
