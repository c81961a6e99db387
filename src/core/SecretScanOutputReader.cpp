#include "core/SecretScanOutputReader.h"

#include "core/SecretScanOutputWords.h"

#include <initializer_list>

namespace kestrune::SecretScan {

using namespace SecretShapes;
using namespace output;

namespace {

constexpr int kMaxArguments = 64;
constexpr int kMaxPrintedLines = 16; // a password file shown with cat
constexpr int kMaxLabelledLines = 64; // a profile shown with its key among its settings
constexpr int kMaxWrappedLines = 8;

// What a command reading its input makes of what is piped into it.
enum class Takes {
    Nothing, // prints or keeps it as any other text
    Secret, // a password or token read from its input (docker login --password-stdin, chpasswd)
    Encoded, // prints it in base64
    Hidden, // prints something else (wg pubkey) or nothing (a clipboard)
};

} // namespace

bool OutputReader::startsCommandLine(qsizetype i) const
{
    // At its line's start, after a prompt's sign or a shell's separator, or after a word that
    // runs the command after it (sudo pass show ...); its path before it (bin/..., ./...).
    if (at(i - 1) == u'/') {
        qsizetype p = i - 1;
        while (p > lineStart && i - p < 256 && !isBlank(t[p - 1]) && !breakAt(p - 1))
            --p;
        i = p;
    }
    for (int words = 0; words < 3; ++words) {
        qsizetype k = i - 1;
        while (k >= lineStart && i - k <= 64 && isBlank(t[k]))
            --k;
        if (k < lineStart)
            return true;
        const char16_t c = t[k].unicode();
        if (c == u'|' || c == u';' || c == u'&' || c == u'(' || c == u'`')
            return true;
        // "$ pass show", "output: $ vault ...", and a prompt's sign ending the line's first word
        // ("user@host:~$ ", "# ", "+ cat auth.txt" of set -x); in code, "+ pass)" is no prompt.
        if (c == u'$' && k + 1 < i)
            return true;
        if ((c == u'#' || c == u'>' || c == u'%' || c == u'+' || c == u'\u276F') && k + 1 < i) {
            qsizetype p = k;
            while (p > lineStart && !isBlank(t[p - 1]))
                --p;
            // A Windows prompt names its folder ("C:\>", "PS C:\Users\me>") wherever it stands.
            const bool windows = c == u'>' && isLetter(t[p]) && at(p + 1) == u':' && at(p + 2) == u'\\';
            return windows || skipBlanks(lineStart) == p;
        }
        qsizetype w = k;
        while (w >= lineStart && k - w < 16 && isKeyChar(t[w]))
            --w;
        const QStringView word = t.sliced(w + 1, k - w);
        if (!isOneOf(word, {u"sudo", u"doas", u"exec", u"time", u"command", u"nohup", u"env"}))
            return runsRemotely(i);
        i = w + 1;
    }
    return false;
}

bool OutputReader::runsRemotely(qsizetype i) const
{
    // ssh host 'cat ...', docker exec web cat ..., kubectl exec pod -- printenv ...: the line's
    // command runs the one at i elsewhere, and prints what it prints.
    qsizetype b = skipBlanks(lineStart);
    if (i - b > 256)
        return false;
    const QStringView before = t.sliced(b, i - b);
    // The runner at the line's start or after a prompt's sign.
    const auto runs = [&](QStringView runner) {
        const qsizetype at = before.indexOf(runner);
        const qsizetype after = at + runner.size();
        if (at < 0 || after >= before.size() || before[after] != u' ')
            return false;
        return at == 0 || (at >= 2 && before[at - 1] == u' ' && QStringView(u"$#>%").contains(before[at - 2]));
    };
    if (runs(u"ssh"))
        return true;
    for (QStringView runner : {u"docker", u"podman", u"nerdctl", u"kubectl", u"oc"}) {
        if (runs(runner) && (before.contains(u" exec ") || before.contains(u" run ")))
            return true;
    }
    return false;
}

QList<OutputReader::Argument> OutputReader::arguments(qsizetype from) const
{
    QList<Argument> result;
    qsizetype k = from;
    for (int count = 0; count < kMaxArguments; ++count) {
        k = skipBlanks(k);
        if (atLineEnd(k))
            break;
        Argument argument;
        if (const Quote quote = quoteStartingAt(k); quote.mark && quote.escapes == 0) {
            bool closed = false;
            argument.begin = k + 1;
            argument.end = closingQuote(argument.begin, quote, &closed);
            k = closed ? argument.end + 1 : argument.end;
        } else {
            argument.begin = k;
            argument.end = k = tokenEnd(k, 4096);
            const QStringView text = t.sliced(argument.begin, argument.end - argument.begin);
            argument.separator = isOneOf(text, {u"|", u"||", u"&&", u";", u"&", u">", u">>", u"|&"});
        }
        argument.text = t.sliced(argument.begin, argument.end - argument.begin);
        result.append(argument);
    }
    return result;
}

namespace {

// What a command that reads its input makes of it: `words` are its name and its arguments.
Takes takes(const Arguments &words)
{
    qsizetype at = 0;
    while (at < words.size() && isOneOf(words[at], {u"sudo", u"doas", u"env"}))
        ++at;
    const QStringView name = wordAt(words, at);
    Arguments rest = words.mid(at + 1);
    for (QStringView word : rest) {
        if (isOneOf(word, {u"--password-stdin", u"--token-stdin", u"--with-token", u"--stdin", u"-stdin"}))
            return Takes::Secret;
    }
    if (name == u"chpasswd")
        return Takes::Secret;
    if (name == u"htpasswd") {
        for (QStringView word : rest) {
            if (word.startsWith(u'-') && !word.startsWith(u"--") && word.contains(u'i'))
                return Takes::Secret;
        }
    }
    if (name == u"vault" && rest.contains(u"login") && rest.contains(u"-"))
        return Takes::Secret;
    if ((name == u"gh" || name == u"wrangler") && wordAt(rest, 0) == u"secret")
        return Takes::Secret;
    if (name == u"base64")
        return hasOption(rest, {u"-d", u"--decode", u"-D"}) ? Takes::Nothing : Takes::Encoded;
    if ((name == u"wg" && wordAt(rest, 0) == u"pubkey")
        || isOneOf(name, {u"xclip", u"xsel", u"wl-copy", u"pbcopy", u"clip.exe"}))
        return Takes::Hidden;
    return Takes::Nothing;
}

} // namespace

qsizetype OutputReader::nextLine(qsizetype from) const
{
    const qsizetype e = lineEnd(from);
    return e < n ? e + breakAt(e) : -1;
}

std::pair<qsizetype, qsizetype> OutputReader::lineContent(qsizetype b, bool escaped) const
{
    qsizetype e = lineEnd(b);
    b = skipBlanks(b);
    if (escaped) {
        // The text stands in a string whose breaks were escaped: it ends at its closing quote.
        for (qsizetype k = b; k < e; ++k) {
            if (t[k] == u'"' && isEscapingBackslash(t, k)) {
                e = k;
                break;
            }
        }
    }
    // A log record's "  (FileReadTool.cpp:61)".
    if (e > b && t[e - 1] == u')') {
        const qsizetype open = t.sliced(b, e - b).lastIndexOf(u"  (");
        if (open >= 0 && t.sliced(b + open, e - b - open).contains(u".cpp:"))
            e = b + open;
    }
    while (e > b && isBlank(t[e - 1]))
        --e;
    return {b, e};
}

bool OutputReader::looksLikePrompt(qsizetype b, qsizetype e) const
{
    // "$ ls", "# id", "> next", or "user@host:~$ ls": a sign and a blank before any other blank.
    for (qsizetype k = b; k < e && k - b < 96; ++k) {
        if (!isBlank(t[k]))
            continue;
        const char16_t before = k > b ? t[k - 1].unicode() : 0;
        return before == u'$' || before == u'#' || before == u'>' || before == u'%' || before == u'\u276F';
    }
    return e - b == 1 && (t[b] == u'$' || t[b] == u'#');
}

qsizetype OutputReader::wrappedLines(qsizetype e, qsizetype width, bool escaped)
{
    // A terminal wraps a long token at its width: the lines after it that are no longer than
    // that and hold the token's characters alone, the last one shorter.
    for (int lines = 0; lines < kMaxWrappedLines && width >= 60; ++lines) {
        const qsizetype next = nextLine(e);
        if (next < 0)
            break;
        const auto [cb, ce] = lineContent(next, escaped);
        if (cb == ce || ce - cb > width || looksLikePrompt(cb, ce))
            break;
        for (qsizetype k = cb; k < ce; ++k) {
            if (!isKeyChar(t[k]) && t[k] != u'.' && t[k] != u'+' && t[k] != u'/' && t[k] != u'=')
                return e;
        }
        add(cb, ce, false);
        if (ce - cb < width)
            return ce;
        e = ce;
    }
    return e;
}

void OutputReader::printedLines(qsizetype commandEnd, Prints kind)
{
    const bool escaped = commandEnd < n && t[commandEnd] == u'\\';
    qsizetype b = nextLine(commandEnd);
    if (kind == Prints::Labelled) {
        labelledLines(b, escaped);
        return;
    }
    bool headerSkipped = false;
    for (int line = 0; line < kMaxPrintedLines && b >= 0 && b > m_readUntil; ++line) {
        const auto [cb, ce] = lineContent(b, escaped);
        if (cb == ce || looksLikePrompt(cb, ce) || ce - cb > 1024)
            return;
        const QStringView content = t.sliced(cb, ce - cb);
        if (isPlaceholder(content))
            return;
        if (kind == Prints::Value) {
            // pass generate's "The generated password for web/x is:" before it.
            if (!headerSkipped && content.endsWith(u':') && content.contains(u' ')) {
                headerSkipped = true;
                b = nextLine(ce);
                continue;
            }
            if (isNotice(content)) {
                b = nextLine(ce);
                continue;
            }
            if (content.contains(u": "))
                return; // a message ("Error: ... is not in the password store.")
            add(cb, ce, false);
            m_readUntil = content.contains(u' ') ? ce : wrappedLines(ce, ce - cb, escaped);
            return;
        }
        // A password file's lines: lone words, not an INI section, a comment or a field.
        for (QChar c : content) {
            if (isBlank(c) || c == u'=')
                return;
        }
        if (content.startsWith(u'[') || content.startsWith(u'#') || content.contains(u": "))
            return;
        add(cb, ce, false);
        m_readUntil = ce;
        b = nextLine(ce);
    }
}

bool OutputReader::holdsALogin(QStringView text)
{
    // user:password; "build:release", a label and a word, is none.
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0)
        return false;
    const QStringView password = text.sliced(colon + 1);
    return !allLetters(password) || password.size() >= 12;
}

bool OutputReader::isNotice(QStringView content) const
{
    // A platform's CLI marks its notices with a sign of its own; others start with the word.
    return content.startsWith(u'\u203A') || content.startsWith(u"Warning:", Qt::CaseInsensitive)
        || content.startsWith(u"Note:", Qt::CaseInsensitive) || content.startsWith(u"hint:", Qt::CaseInsensitive);
}

namespace {

// A label a command prints its secret after: its own words for it, or a credential's name.
bool labelsASecret(QStringView label)
{
    if (label.compare(u"New value", Qt::CaseInsensitive) == 0 || label.compare(u"Key Content", Qt::CaseInsensitive) == 0)
        return true;
    if (label.size() > 48)
        return false;
    QString name = label.toString();
    name.replace(u' ', u'_');
    return classifyName(name, false).strength == Strength::Strong;
}

} // namespace

void OutputReader::labelledLines(qsizetype b, bool escaped)
{
    // Blank lines and headings stand between the settings; the output ends at the next prompt.
    for (int line = 0; line < kMaxLabelledLines && b >= 0 && b > m_readUntil; ++line) {
        const auto [cb, ce] = lineContent(b, escaped);
        if (looksLikePrompt(cb, ce))
            return;
        const QStringView content = t.sliced(cb, ce - cb);
        const qsizetype colon = content.indexOf(u':');
        if (colon > 0 && colon + 1 < content.size() && isBlank(content[colon + 1])) {
            const QStringView label = content.first(colon).trimmed();
            qsizetype v = skipBlanks(cb + colon + 1);
            if (labelsASecret(label) && v < ce && !isPlaceholder(t.sliced(v, ce - v))) {
                add(v, ce, false);
                m_readUntil = ce;
            }
        }
        b = nextLine(ce);
    }
}

void OutputReader::command(QStringView name, qsizetype i, qsizetype j)
{
    if (name.size() < 2 || name.size() > 32 || i <= m_readUntil || !isReadCommand(name) || !startsCommandLine(i))
        return;
    const QList<Argument> args = arguments(j);
    qsizetype count = 0;
    while (count < args.size() && !args[count].separator)
        ++count;
    const bool echo = name == u"echo" || name == u"printf";
    Prints kind = prints(name, args, count);
    // The commands its output is piped into, up to the next command of the line.
    for (qsizetype a = count; a < args.size(); ++a) {
        const QStringView separator = args[a].text;
        if (!args[a].separator)
            continue;
        if (separator != u"|" && separator != u"|&") {
            if (separator == u">" || separator == u">>")
                kind = Prints::Nothing; // into a file
            break;
        }
        Arguments next;
        for (qsizetype b = a + 1; b < args.size() && !args[b].separator; ++b)
            next.append(args[b].text);
        const Takes taken = takes(next);
        if (echo && a == count && (taken == Takes::Secret || taken == Takes::Encoded)) {
            // echo "$PW" | docker login --password-stdin: what echo prints is the password.
            bool leading = true; // echo -n, echo -e
            for (qsizetype e = 0; e < count; ++e) {
                const QStringView text = args[e].text;
                leading = leading && text.size() > 1 && text.startsWith(u'-');
                if (leading)
                    continue;
                if (name == u"printf" && e == 0 && count > 1 && text.contains(u'%'))
                    continue; // its format
                if (taken == Takes::Secret || holdsALogin(text) || (!text.contains(u':') && readsAsCredential(text)))
                    addValue(args[e].begin, args[e].end);
            }
            return;
        }
        if (taken == Takes::Secret || taken == Takes::Hidden)
            kind = Prints::Nothing;
        a += next.size();
    }
    if (kind != Prints::Nothing)
        printedLines(lineEnd(j), kind);
    // The commands its arguments hold were read with it.
    m_readUntil = qMax(m_readUntil, args.isEmpty() ? j : args.last().end);
}

qsizetype OutputReader::namedAbove(qsizetype nameStart, qsizetype colon)
{
    const qsizetype first = skipBlanks(lineStart);
    if (colon - first > 64 || colon + 1 <= m_readUntil)
        return -1;
    // The word before the name qualifies it: "Secret key", "API token".
    qsizetype k = nameStart - 1;
    while (k >= first && isBlank(t[k]))
        --k;
    qsizetype w = k;
    while (w >= first && k - w < 32 && isKeyChar(t[w]))
        --w;
    Name name = classifyName(t.sliced(nameStart, colon - nameStart), false);
    if (k < nameStart - 1 && w < k) {
        const Name phrase = classifyName(t.sliced(w + 1, colon - w - 1), false);
        if (phrase.strength == Strength::Strong)
            name = phrase;
    }
    if (name.strength == Strength::None)
        return -1;
    const qsizetype end = lineEnd(colon + 1);
    const bool escaped = end < n && t[end] == u'\\';
    qsizetype b = nextLine(colon + 1);
    if (b < 0)
        return -1;
    auto [cb, ce] = lineContent(b, escaped);
    if (cb == ce) {
        b = nextLine(b); // a blank line between
        if (b < 0)
            return -1;
        std::tie(cb, ce) = lineContent(b, escaped);
    }
    const QStringView content = t.sliced(cb, ce - cb);
    if (content.isEmpty() || content.size() > 1024 || looksLikePrompt(cb, ce))
        return -1;
    for (QChar c : content) {
        if (isBlank(c))
            return -1;
    }
    const bool credential = name.strength == Strength::Strong && !name.bareKey
        ? readsAsCredential(content) || readsAsKeyMaterial(content)
        : readsAsKeyMaterial(content);
    if (!credential)
        return -1;
    add(cb, ce, false);
    m_readUntil = wrappedLines(ce, ce - cb, escaped);
    return m_readUntil;
}

} // namespace kestrune::SecretScan
