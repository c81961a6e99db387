#include "core/SecretScanner.h"

#include <array>
#include <optional>

namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

// Blocks are at most this long: a 16384-bit RSA key is about 13 kB, a PGP key block with its
// subkeys a few times that. An END further away closes no block started here.
constexpr qsizetype kMaxKeyBlock = 64 * 1024;

bool isBase64Char(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/'
        || c == u'=';
}

} // namespace

qsizetype Scanner::nextArmourLine(qsizetype from, QStringView word, ScanMemo &memo) const
{
    // Every start between the last search's start and what it found finds the same.
    if (memo.from >= 0 && from >= memo.from && (memo.result < 0 || from <= memo.result))
        return memo.result;
    static constexpr QStringView label = u"PRIVATE KEY";
    qsizetype k = from;
    qsizetype found = -1;
    while ((k = t.indexOf(word, k)) >= 0) {
        const qsizetype wordEnd = k + word.size();
        const bool dashes = k >= 5 && (t.sliced(k - 5, 5) == u"-----" || t.sliced(k - 5, 5) == u"---- ");
        const qsizetype labelAt = dashes ? t.sliced(wordEnd, qMin<qsizetype>(48, n - wordEnd)).indexOf(label) : -1;
        if (labelAt >= 0) {
            found = k - 5;
            break;
        }
        k = wordEnd;
    }
    memo = {from, found, true};
    return found;
}

// Private keys as blocks: a block that starts is taken out to its END line, whatever its lines
// hold; cut off before its END, as far as its key material goes. A block whose BEGIN was cut
// off loses the lines of key material before its END.
void Scanner::privateKeyBlocks()
{
    static constexpr QStringView label = u"PRIVATE KEY";
    qsizetype from = 0;
    qsizetype covered = 0; // the end of the last block taken out
    qsizetype hit;
    while ((hit = t.indexOf(label, from)) >= 0) {
        from = hit + label.size();
        const qsizetype windowStart = qMax<qsizetype>(0, hit - 48);
        const QStringView window = t.sliced(windowStart, hit - windowStart);
        const qsizetype beginWord = window.lastIndexOf(u"BEGIN ");
        const qsizetype endWord = window.lastIndexOf(u"END ");
        const bool isEnd = endWord >= 0 && endWord > beginWord;
        const qsizetype wordAt = windowStart + (isEnd ? endWord : beginWord);
        if ((isEnd ? endWord : beginWord) < 0)
            continue;
        if (!(wordAt >= 5 && t.sliced(wordAt - 5, 5) == u"-----")
            && !(wordAt >= 5 && t.sliced(wordAt - 5, 5) == u"---- "))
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
        if (isEnd) {
            // Its BEGIN was cut off (the last lines of a child's output): the key's lines before it.
            const qsizetype armourStart = wordAt - 5;
            if (armourStart > covered) {
                const qsizetype b = keyMaterialBefore(armourStart, covered);
                if (b < armourStart)
                    add(b, armourStart, false);
            }
            covered = qMax(covered, headerEnd);
            from = qMax(from, headerEnd);
            continue;
        }
        // The block ends at the next END line that names a private key, unless another block
        // begins first or it lies too far away.
        qsizetype bodyEnd = nextArmourLine(headerEnd, u"END ", endLineMemo);
        const qsizetype nextBegin = nextArmourLine(headerEnd, u"BEGIN ", beginLineMemo);
        if (bodyEnd < 0 || bodyEnd - headerEnd > kMaxKeyBlock || (nextBegin >= 0 && nextBegin < bodyEnd))
            bodyEnd = keyMaterialRun(headerEnd);
        auto [b, e] = trimmed(headerEnd, bodyEnd);
        // Lines joined into one record keep their separators around the block.
        while (b < e && (t[b] == u'|' || isBlank(t[b])))
            ++b;
        while (e > b && (t[e - 1] == u'|' || isBlank(t[e - 1])))
            --e;
        add(b, e, false);
        covered = qMax(covered, bodyEnd);
        from = qMax(from, bodyEnd);
    }
}

// Lines of key material and armour headers ("Version: ..."), as far as they go. A break
// escaped at any depth (a key inside JSON inside a logged string) counts as a break, and so
// does the " | " that joins a child's lines into one record.
qsizetype Scanner::keyMaterialRun(qsizetype from) const
{
    qsizetype k = from;
    while (k < n) {
        qsizetype escapes = 0;
        while (k + escapes < n && t[k + escapes] == u'\\')
            ++escapes;
        const char16_t escaped = at(k + escapes);
        int br
            = escapes > 0 ? (escaped == u'n' || escaped == u'r' || escaped == u't' ? int(escapes + 1) : 0) : breakAt(k);
        if (br == 0 && t[k] == u'|')
            br = 1;
        if (br > 0) {
            k += br;
            // An armour header line goes whole.
            const qsizetype first = skipBlanks(k);
            const qsizetype colon = t.sliced(first, qMin<qsizetype>(64, n - first)).indexOf(u": ");
            if (colon > 0 && allHeaderName(t.sliced(first, colon))) {
                k = first + colon + 2;
                while (k < n && !breakAt(k) && t[k] != u'|')
                    ++k;
            }
            continue;
        }
        if (!isBase64Char(t[k].unicode()) && !isBlank(t[k]))
            break;
        ++k;
    }
    return k;
}

// The lines of key material that end at `end` (an END line's start), back to `floor`: whole
// lines of base64, and of the first line the base64 that ends it when it is long enough to be
// key material rather than a word ("last output: MIIEow...").
qsizetype Scanner::keyMaterialBefore(qsizetype end, qsizetype floor) const
{
    floor = qMax(floor, end - kMaxKeyBlock);
    qsizetype begin = end;
    qsizetype k = end;
    for (;;) {
        // The separator: breaks, escaped breaks, blanks and the bars that join lines.
        bool separated = false;
        while (k > floor) {
            const char16_t c = t[k - 1].unicode();
            if (c == u'\n' || c == u'\r' || c == u'|') {
                separated = true;
                --k;
            } else if (isBlank(t[k - 1])) {
                --k;
            } else if ((c == u'n' || c == u'r') && k - 2 >= floor && t[k - 2] == u'\\'
                && isEscapingBackslash(t, k - 2)) {
                separated = true;
                k -= 2;
            } else {
                break;
            }
        }
        if (!separated && k != end)
            return begin;
        qsizetype s = k;
        while (s > floor && isBase64Char(t[s - 1].unicode())
            && !((t[s - 1] == u'n' || t[s - 1] == u'r') && s - 2 >= floor && t[s - 2] == u'\\'
                && isEscapingBackslash(t, s - 2)))
            --s;
        if (s == k)
            return begin;
        // A line of its own, or the end of the line the output started on.
        const char16_t before = s > floor ? t[s - 1].unicode() : u'\n';
        const bool wholeLine = before == u'\n' || before == u'\r' || before == u'|' || s == 0
            || (s >= 2 && (before == u'n' || before == u'r') && t[s - 2] == u'\\' && isEscapingBackslash(t, s - 2))
            || (isBlank(QChar(before)) && s >= 2 && t[s - 2] == u'|');
        if (!wholeLine) {
            if (k - s >= 16)
                begin = s;
            return begin;
        }
        begin = s;
        k = s;
        if (k <= floor)
            return begin;
    }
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

namespace {

enum class CommandKind {
    SshPass,
    MySql,
    Redis,
    Curl,
    Smb,
    Vault,
    Login,
    Mongo,
    Ldap,
    LdapPasswd,
    Htpasswd,
    CapitalP,
    Aws
};

// The commands read here, by their name; the same list tells where a command's arguments end.
std::optional<CommandKind> commandKind(QStringView name)
{
    // Asked for every word of a text: most are turned away by their length or first letter.
    if (name.size() < 2 || name.size() > 16)
        return std::nullopt;
    if (!QStringView(u"abcdhilmoprsv").contains(name.front()))
        return std::nullopt;
    if (name == u"smbclient" || name == u"rpcclient" || name == u"smbcacls")
        return CommandKind::Smb;
    if (name == u"vault")
        return CommandKind::Vault;
    if (name == u"sshpass")
        return CommandKind::SshPass;
    if (name.startsWith(u"mysql") || name.startsWith(u"mariadb"))
        return CommandKind::MySql;
    if (name == u"redis-cli")
        return CommandKind::Redis;
    if (name == u"curl")
        return CommandKind::Curl;
    if (name == u"docker" || name == u"podman" || name == u"helm" || name == u"nerdctl" || name == u"buildah"
        || name == u"skopeo" || name == u"oras" || name == u"crane" || name == u"az")
        return CommandKind::Login;
    if (name == u"mongosh" || name == u"mongo" || name == u"mongodump" || name == u"mongorestore"
        || name == u"mongoexport" || name == u"mongoimport")
        return CommandKind::Mongo;
    if (name == u"ldappasswd")
        return CommandKind::LdapPasswd;
    if (name == u"ldapsearch" || name == u"ldapadd" || name == u"ldapmodify" || name == u"ldapdelete"
        || name == u"ldapmodrdn" || name == u"ldapwhoami" || name == u"ldapcompare" || name == u"ldapexop")
        return CommandKind::Ldap;
    if (name == u"htpasswd")
        return CommandKind::Htpasswd;
    if (name == u"sqlcmd" || name == u"bcp" || name == u"ipmitool")
        return CommandKind::CapitalP;
    if (name == u"aws")
        return CommandKind::Aws;
    return std::nullopt;
}

bool isShellSeparator(QStringView argument)
{
    return argument == u"&&" || argument == u"||" || argument == u"|" || argument == u";" || argument == u"&"
        || argument == u">" || argument == u">>" || argument == u"<";
}

} // namespace

bool Scanner::isCommandName(QStringView word)
{
    return commandKind(word).has_value();
}

// The arguments of the commands that take a password in their own way: sshpass -p,
// mysql -pPASSWORD, redis-cli -a, curl -u user:password, docker/podman/helm/az login -p,
// mongosh -p, ldapsearch -w, htpasswd -b's password, sqlcmd -P, aws configure set.
void Scanner::command(QStringView name, qsizetype j)
{
    const std::optional<CommandKind> found = commandKind(name);
    if (!found || at(j) == u':')
        return; // a label ("sshpass: not found"), not the command
    CommandKind kind = *found;
    if (kind == CommandKind::Vault && !t.sliced(j).startsWith(u" login"))
        return;
    bool valueNext = false;
    bool userNext = false;
    bool skipNext = false;
    bool continue_ = false;
    bool loginSeen = false;
    bool batch = false, noFile = false; // htpasswd -b, -n
    int positional = 0;
    int words = 0; // the subcommand's words before login
    int awsWords = 0; // aws configure set <name> <value>
    qsizetype k = j;
    for (int arg = 0; arg < 32; ++arg) {
        k = skipBlanks(k);
        if (atLineEnd(k))
            return;
        const qsizetype argStart = k;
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
        if (b == k && isShellSeparator(arg_))
            return; // the command ends here
        if (namesCommand(arg_))
            return; // the next command, which reads its own arguments
        const bool option = arg_.startsWith(u'-') && arg_.size() > 1;
        if (skipNext) {
            skipNext = false;
        } else if (valueNext) {
            if (!(option && arg_.startsWith(u"--")))
                addValue(b, e);
            valueNext = false;
            if (option && arg_.startsWith(u"--")) {
                k = argStart; // an option in the place of the value: read it as one
                continue;
            }
        } else if (userNext) {
            if (kind == CommandKind::Smb) {
                if (const qsizetype percent = arg_.indexOf(u'%'); percent >= 0)
                    addValue(b + percent + 1, e);
            } else {
                userPassword(b, e);
            }
            userNext = false;
        } else if (kind == CommandKind::SshPass) {
            if (arg_ == u"-p")
                valueNext = true;
            else if (arg_.startsWith(u"-p"))
                addValue(b + 2, e);
            else if (!arg_.startsWith(u'-'))
                return; // the command sshpass runs
            else
                skipNext = arg_ == u"-P" || arg_ == u"-f" || arg_ == u"-d"; // their argument is no password
        } else if (kind == CommandKind::MySql) {
            if (arg_.startsWith(u"-p") && arg_.size() > 2)
                addValue(b + 2, e);
        } else if (kind == CommandKind::Redis) {
            valueNext = arg_ == u"-a";
        } else if (kind == CommandKind::Smb) {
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
        } else if (kind == CommandKind::Vault) {
            // vault login [options] <token>: the first argument that is no option and no K=V pair.
            if (arg_ == u"login" || arg_.startsWith(u'-'))
                continue_ = true;
            else if (!arg_.contains(u'=') && (readsAsCredential(arg_) || arg_.size() >= 16))
                addValue(b, e);
            if (!continue_)
                return;
            continue_ = false;
        } else if (kind == CommandKind::Curl) {
            if (arg_ == u"-u" || arg_ == u"--user")
                userNext = true;
            else if (arg_.startsWith(u"--user="))
                userPassword(b + 7, e);
            else if (arg_.startsWith(u"-u") && arg_.size() > 2)
                userPassword(b + 2, e);
        } else if (kind == CommandKind::Login) {
            // <tool> [registry] login [-u user] -p password: -p means something else elsewhere
            // (docker run -p 8080:80).
            if (!loginSeen) {
                loginSeen = arg_ == u"login";
                if (!loginSeen && !option && ++words > 2)
                    return; // another subcommand
            } else if (arg_ == u"-p")
                valueNext = true;
            else if (arg_.startsWith(u"-p") && !arg_.startsWith(u"--"))
                addValue(b + 2, e);
        } else if (kind == CommandKind::Mongo) {
            if (arg_ == u"-p")
                valueNext = true;
        } else if (kind == CommandKind::Ldap || kind == CommandKind::LdapPasswd) {
            // -w password (-W asks, -y reads a file); ldappasswd's -a old and -s new password.
            const bool passwordOption
                = arg_ == u"-w" || (kind == CommandKind::LdapPasswd && (arg_ == u"-a" || arg_ == u"-s"));
            if (passwordOption)
                valueNext = true;
            else if (arg_.startsWith(u"-w") && !arg_.startsWith(u"--"))
                addValue(b + 2, e);
        } else if (kind == CommandKind::CapitalP) {
            if (arg_ == u"-P")
                valueNext = true;
            else if (arg_.startsWith(u"-P") && !arg_.startsWith(u"--"))
                addValue(b + 2, e);
        } else if (kind == CommandKind::Htpasswd) {
            // htpasswd -b [-c] file user password, htpasswd -nb user password.
            if (option && !arg_.startsWith(u"--")) {
                batch = batch || arg_.contains(u'b');
                noFile = noFile || arg_.contains(u'n');
                skipNext = arg_ == u"-C" || arg_ == u"-r"; // the cost and the rounds
            } else if (batch && ++positional == (noFile ? 2 : 3)) {
                addValue(b, e);
                return;
            } else if (!batch && ++positional >= 3) {
                return;
            }
        } else if (kind == CommandKind::Aws) {
            // aws configure set aws_secret_access_key <value>
            if (awsWords == 0)
                awsWords = arg_ == u"configure" ? 1 : -1;
            else if (awsWords == 1)
                awsWords = arg_ == u"set" ? 2 : -1;
            else if (awsWords == 2)
                awsWords = classifyName(arg_, false).strength == Strength::Strong ? 3 : -1;
            else if (awsWords == 3) {
                addValue(b, e);
                return;
            }
            if (awsWords < 0)
                return;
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
        // A short name (az, aws, helm) names a command only as the whole argument: inside a
        // longer one it is more likely a word of it.
        if (b - k == 0 && commandKind(word)
            && (word.size() >= 6 || (end == size && (k == 0 || argument[k - 1] == u'/')) || word == u"curl"
                || word == u"vault" || word.startsWith(u"mysql")))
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
