#include "core/SecretScanner.h"

#include <array>

namespace kestrune::SecretScan {

using namespace SecretShapes;

// Private keys as blocks: everything between the BEGIN and END lines, or, cut off before
// its END, the key material that follows the BEGIN line.
void Scanner::privateKeyBlocks()
{
    static constexpr QStringView label = u"PRIVATE KEY";
    qsizetype from = 0;
    qsizetype hit;
    while ((hit = t.indexOf(label, from)) >= 0) {
        from = hit + label.size();
        const qsizetype windowStart = qMax<qsizetype>(0, hit - 48);
        const qsizetype begin = t.sliced(windowStart, hit - windowStart).lastIndexOf(u"BEGIN ");
        if (begin < 0)
            continue;
        const qsizetype beginAt = windowStart + begin;
        if (!(beginAt >= 5 && t.sliced(beginAt - 5, 5) == u"-----")
            && !(beginAt >= 5 && t.sliced(beginAt - 5, 5) == u"---- "))
            continue;
        qsizetype headerEnd = from;
        if (t.sliced(headerEnd).startsWith(u" BLOCK"))
            headerEnd += 6;
        if (t.sliced(headerEnd).startsWith(u"-----"))
            headerEnd += 5;
        else if (t.sliced(headerEnd).startsWith(u" ----"))
            headerEnd += 5;
        else
            continue;
        // The body runs over lines of key material and armour headers up to the END line, or,
        // in a block cut off before its END, as far as the key material goes.
        const qsizetype bodyEnd = keyMaterialRun(headerEnd);
        const auto [b, e] = trimmed(headerEnd, bodyEnd);
        add(b, e, false);
        from = qMax(from, bodyEnd);
    }
}

// Lines of key material and armour headers ("Version: ..."), as far as they go. A break
// escaped at any depth (a key inside JSON inside a logged string) counts as a break.
qsizetype Scanner::keyMaterialRun(qsizetype from) const
{
    qsizetype k = from;
    while (k < n) {
        qsizetype escapes = 0;
        while (k + escapes < n && t[k + escapes] == u'\\')
            ++escapes;
        const char16_t escaped = at(k + escapes);
        const int br
            = escapes > 0 ? (escaped == u'n' || escaped == u'r' || escaped == u't' ? int(escapes + 1) : 0) : breakAt(k);
        if (br > 0) {
            k += br;
            // An armour header line goes whole.
            const qsizetype colon = t.sliced(k, qMin<qsizetype>(64, n - k)).indexOf(u": ");
            if (colon > 0 && allHeaderName(t.sliced(k, colon)))
                k = lineEnd(k);
            continue;
        }
        const char16_t c = t[k].unicode();
        const bool base64 = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/' || c == u'=';
        if (!base64 && !isBlank(t[k]))
            break;
        ++k;
    }
    return k;
}

bool Scanner::allHeaderName(QStringView name)
{
    for (QChar c : name) {
        if (!isLetter(c) && c != u'-')
            return false;
    }
    return !name.isEmpty();
}

// scheme://user:password@host takes out the password; scheme://token@host a user part that
// reads as key material (a token given as the user of a git remote).
void Scanner::urlCredentials()
{
    qsizetype from = 0;
    qsizetype hit;
    while ((hit = t.indexOf(u"://", from)) >= 0) {
        from = hit + 3;
        if (hit == 0 || !isLetter(t[hit - 1]))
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
                if (!isPlaceholder(userInfo.sliced(colon + 1)))
                    add(from + colon + 1, k, false);
            } else if (readsAsKeyMaterial(userInfo)) {
                add(from, k, false);
            }
        }
        from = qMax(from, k);
    }
}

// machine <host> (login|password|account|line end) starts a .netrc; within it the token
// after password or account is a secret.
qsizetype Scanner::netrcWord(QStringView name, qsizetype i, qsizetype j)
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
            netrc = true;
        return -1;
    }
    if (netrc && (name == u"password" || name == u"passwd" || name == u"account")) {
        const qsizetype v = skipBlanks(j);
        if (v == j || atLineEnd(v))
            return -1;
        const qsizetype e = tokenEnd(v);
        addValue(v, e);
        return e;
    }
    return -1;
}

// The arguments of the commands that take a password in their own way: sshpass -p,
// mysql -pPASSWORD, redis-cli -a, curl -u user:password.
void Scanner::command(QStringView name, qsizetype j)
{
    enum class Kind { SshPass, MySql, Redis, Curl, Smb, Vault } kind;
    if (name == u"smbclient" || name == u"rpcclient" || name == u"smbcacls")
        kind = Kind::Smb;
    else if (name == u"vault" && t.sliced(j).startsWith(u" login"))
        kind = Kind::Vault;
    else if (name == u"sshpass")
        kind = Kind::SshPass;
    else if (name.startsWith(u"mysql") || name.startsWith(u"mariadb"))
        kind = Kind::MySql;
    else if (name == u"redis-cli")
        kind = Kind::Redis;
    else if (name == u"curl")
        kind = Kind::Curl;
    else
        return;
    bool valueNext = false;
    bool userNext = false;
    bool skipNext = false;
    bool continue_ = false;
    qsizetype k = j;
    for (int arg = 0; arg < 32; ++arg) {
        k = skipBlanks(k);
        if (atLineEnd(k))
            return;
        qsizetype b = k, e, after;
        if (const Quote quote = quoteStartingAt(k); quote.mark && quote.escapes == 0) {
            bool closed = false;
            b = k + 1;
            e = closingQuote(b, quote, &closed);
            after = closed ? e + 1 : e;
        } else {
            e = after = tokenEnd(k, 4096);
        }
        const QStringView arg_ = t.sliced(b, e - b);
        if (namesCommand(arg_))
            return; // the next command, which reads its own arguments
        if (skipNext) {
            skipNext = false;
        } else if (valueNext) {
            addValue(b, e);
            valueNext = false;
        } else if (userNext) {
            if (kind == Kind::Smb) {
                if (const qsizetype percent = arg_.indexOf(u'%'); percent >= 0)
                    addValue(b + percent + 1, e);
            } else {
                userPassword(b, e);
            }
            userNext = false;
        } else if (kind == Kind::SshPass) {
            if (arg_ == u"-p")
                valueNext = true;
            else if (arg_.startsWith(u"-p"))
                addValue(b + 2, e);
            else if (!arg_.startsWith(u'-'))
                return; // the command sshpass runs
            else
                skipNext = arg_ == u"-P" || arg_ == u"-f" || arg_ == u"-d"; // their argument is no password
        } else if (kind == Kind::MySql) {
            if (arg_.startsWith(u"-p") && arg_.size() > 2)
                addValue(b + 2, e);
        } else if (kind == Kind::Redis) {
            valueNext = arg_ == u"-a";
        } else if (kind == Kind::Smb) {
            // -U user%password, --user=user%password; the password follows the first %.
            const auto afterPercent = [&](qsizetype from) {
                if (const qsizetype percent = t.sliced(from, e - from).indexOf(u'%'); percent >= 0)
                    addValue(from + percent + 1, e);
            };
            if (arg_ == u"-U" || arg_ == u"--user")
                userNext = true;
            else if (arg_.startsWith(u"--user="))
                afterPercent(b + 7);
            else if (arg_.startsWith(u"-U"))
                afterPercent(b + 2);
        } else if (kind == Kind::Vault) {
            // vault login [options] <token>: the first argument that is no option and no K=V pair.
            if (arg_ == u"login" || arg_.startsWith(u'-'))
                continue_ = true;
            else if (!arg_.contains(u'=') && (readsAsCredential(arg_) || arg_.size() >= 16))
                addValue(b, e);
            if (!continue_)
                return;
            continue_ = false;
        } else if (kind == Kind::Curl) {
            if (arg_ == u"-u" || arg_ == u"--user")
                userNext = true;
            else if (arg_.startsWith(u"--user="))
                userPassword(b + 7, e);
            else if (arg_.startsWith(u"-u") && arg_.size() > 2)
                userPassword(b + 2, e);
        }
        k = after;
    }
}

bool Scanner::namesCommand(QStringView argument)
{
    // The words of the argument as the field pass splits them.
    qsizetype k = 0;
    const qsizetype size = argument.size();
    while (k < size) {
        if (!isNameChar(argument[k])) {
            ++k;
            continue;
        }
        qsizetype end = k;
        while (end < size && isNameChar(argument[end]))
            ++end;
        qsizetype b = k;
        while (b < end && argument[b] == u'-')
            ++b;
        qsizetype e = end;
        while (e > b && (argument[e - 1] == u'.' || argument[e - 1] == u'-'))
            --e;
        const QStringView word = argument.sliced(b, e - b);
        if (b - k == 0
            && (word == u"sshpass" || word.startsWith(u"mysql") || word.startsWith(u"mariadb") || word == u"redis-cli"
                || word == u"curl" || word == u"smbclient" || word == u"rpcclient" || word == u"smbcacls"
                || word == u"vault"))
            return true;
        k = end;
    }
    return false;
}

void Scanner::userPassword(qsizetype b, qsizetype e)
{
    const qsizetype colon = t.sliced(b, e - b).indexOf(u':');
    if (colon >= 0)
        addValue(b + colon + 1, e);
}

// host:port:database:user:password, a line of a .pgpass file, at a line start or standing
// on its own after a blank.
void Scanner::pgpassEntry(qsizetype from)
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

} // namespace kestrune::SecretScan
