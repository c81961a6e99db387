#include "core/SecretScan.h"

#include "core/SecretScanner.h"

#include <QByteArray>

#include <algorithm>

namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

// Words after which a key written out in prose is named as one ("key 3q2+7w...", "token ab12...").
bool isContextWord(QStringView word)
{
    if (word.size() < 3 || word.size() > 11)
        return false;
    for (const char16_t *candidate : {u"key", u"token", u"secret", u"password", u"passphrase", u"passwd", u"credential",
             u"credentials", u"apikey"}) {
        if (word.compare(QStringView(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

Scanner::Quote Scanner::quoteBefore(qsizetype i) const
{
    const char16_t mark = at(i - 1);
    if (mark != u'"' && mark != u'\'')
        return {};
    qsizetype escapes = 0;
    while (escapes < 64 && at(i - 2 - escapes) == u'\\')
        ++escapes;
    return {mark, escapes, i - 1 - escapes};
}

bool Scanner::quoteAt(qsizetype i, const Quote &quote) const
{
    for (qsizetype k = 0; k < quote.escapes; ++k) {
        if (at(i + k) != u'\\')
            return false;
    }
    return at(i + quote.escapes) == quote.mark;
}

Scanner::Quote Scanner::quoteStartingAt(qsizetype i) const
{
    qsizetype escapes = 0;
    while (escapes < 64 && at(i + escapes) == u'\\')
        ++escapes;
    const char16_t mark = at(i + escapes);
    if (mark == u'"' || mark == u'\'')
        return {mark, escapes, i};
    return {};
}

// Where a string opened by `quote` closes (the start of its closing sequence), or where its
// line ends when it does not close on it. A string k levels deep in escaped JSON closes at a
// mark after 2^k - 1 backslashes; its own escaped quotes carry more.
qsizetype Scanner::closingQuote(qsizetype from, const Quote &quote, bool *closed) const
{
    // A scan started past the last one's start and before what it found, outside a run of
    // backslashes, finds the same: the run count it starts from is the same.
    ScanMemo &memo = quoteMemo[(quote.mark == u'"' ? 0 : 8) + qMin<qsizetype>(quote.escapes, 7)];
    const bool sameDepth = quote.escapes < 7;
    if (sameDepth && memo.from >= 0 && from >= memo.from && from <= memo.result && at(from - 1) != u'\\') {
        *closed = memo.closed;
        return memo.result;
    }
    const qsizetype period = 2 * (quote.escapes + 1);
    qsizetype run = 0;
    qsizetype k = from;
    for (; k < n && !isLineBreak(t[k]); ++k) {
        const QChar c = t[k];
        if (c == u'\\') {
            ++run;
            continue;
        }
        if (c == quote.mark && run >= quote.escapes && run % period == quote.escapes) {
            *closed = true;
            if (sameDepth)
                memo = {from, k - quote.escapes, true};
            return k - quote.escapes;
        }
        run = 0;
    }
    *closed = false;
    if (sameDepth)
        memo = {from, k, false};
    return k;
}

bool Scanner::endsToken(qsizetype k, bool query) const
{
    const QChar c = t[k];
    if (isBlank(c) || isLineBreak(c))
        return true;
    const char16_t next = at(k + 1);
    switch (c.unicode()) {
    case u'"':
    case u'\'':
    case u'`':
    case u')':
    case u']':
    case u'}':
    case u'<':
    case u'>':
    case u'&':
        return true;
    case u'#':
        return query;
    case u',':
    case u';':
        // A separator ends a value when a blank, a quote or the end follows it; inside a
        // password it is followed by more of it.
        return next == 0 || next == u' ' || next == u'\t' || next == u'"' || next == u'\'' || next == u'&'
            || next == u'\\' || isLineBreak(QChar(next));
    case u'\\':
        return next == 0 || next == u'n' || next == u'r' || next == u't' || next == u'"' || next == u'\''
            || next == u'\\' || isLineBreak(QChar(next));
    default:
        return false;
    }
}

Scanner::Value Scanner::readValue(qsizetype from, bool query) const
{
    Value value;
    value.begin = value.end = value.after = from;
    if (atLineEnd(from))
        return value;
    if (const Quote quote = quoteStartingAt(from); quote.mark) {
        bool closed = false;
        value.quoted = true;
        value.begin = from + quote.escapes + 1;
        value.end = closingQuote(value.begin, quote, &closed);
        value.after = closed ? value.end + quote.escapes + 1 : value.end;
        return value;
    }
    if (at(from) == u'{' || at(from) == u'[') {
        value.structured = true;
        return value;
    }
    if (at(from) == u'$' && at(from + 1) == u'{') {
        // ${VAR}, ${env:VAR}: a place-holder as a whole, whatever its braces hold.
        qsizetype k = from + 2;
        while (k < n && k - from < 256 && t[k] != u'}' && !breakAt(k))
            ++k;
        if (at(k) == u'}') {
            value.end = value.after = k + 1;
            return value;
        }
    }
    ScanMemo &memo = tokenMemo[query ? 1 : 0];
    qsizetype k = from;
    if (memo.from >= 0 && from >= memo.from && from <= memo.result) {
        k = memo.result; // the rest of a token already read to its end
    } else {
        while (k < n && !endsToken(k, query))
            ++k;
        memo = {from, k, true};
    }
    value.end = value.after = k;
    value.endsLine = atLineEnd(k) || (at(k) == u'\\' && k + 1 < n && isLineBreak(t[k + 1]));
    return value;
}

// Takes out the value of a field whose name says it holds a credential, and keeps the
// pairing of lists of variables and headers, where a "name" field names the secret that its
// sibling "value" field holds.
bool Scanner::field(const Name &name, const Value &value)
{
    if (value.structured)
        return false;
    const QStringView content = t.sliced(value.begin, value.end - value.begin);
    // What a value reads as shows in its first stretch; a value longer than that is never read
    // whole more than once.
    const QStringView probe = content.first(qMin<qsizetype>(content.size(), 1024));
    bool take = false;
    if (name.valueField && (value.begin <= pendingUntil || secretListIndent >= 0)) {
        pendingUntil = -1;
        take = !isPlaceholder(probe);
    }
    if (name.nameField) {
        pendingUntil = -1;
        if (content.size() <= 256 && classifyName(content.trimmed(), false).strength == Strength::Strong)
            pendingUntil = value.after + 400;
    }
    if (!value.quoted && readsAsCode(value))
        return false;
    if (name.strength == Strength::Strong)
        take = take || (!isPlaceholder(probe) && !(name.keyFamily && isPath(probe)));
    else if (name.strength == Strength::Weak)
        take = take || (name.bareKey ? readsAsKeyMaterial(probe) : readsAsCredential(probe));
    if (take)
        add(value.begin, value.end, !value.quoted && value.endsLine);
    return take;
}

// A name in running text ("The password: field was empty") rather than at the start of a
// field: its one-word value followed by more words is prose.
bool Scanner::readsAsProse(QStringView name, qsizetype nameStart, const Value &value) const
{
    const QStringView content = t.sliced(value.begin, value.end - value.begin);
    if (value.quoted || !allLetters(name) || !(allLetters(content) || allDigits(content)))
        return false;
    // More words or numbers follow ("cannot fetch token: 401 Unauthorized").
    if (at(value.end) != u' ' || !(isLetter(QChar(at(value.end + 1))) || QChar(at(value.end + 1)).isDigit()))
        return false;
    qsizetype k = nameStart - 1;
    while (k >= lineStart && nameStart - k < 64 && isBlank(t[k]))
        --k;
    if (k < lineStart)
        return false;
    const char16_t before = t[k].unicode();
    return !(before == u'{' || before == u'[' || before == u',' || before == u'(' || before == u';' || before == u'|'
        || before == u'-' || before == u'*' || before == u'"' || before == u'\'');
}

// Without the blanks and breaks (escaped at any depth) around it.
std::pair<qsizetype, qsizetype> Scanner::trimmed(qsizetype b, qsizetype e) const
{
    const auto isEscapeLetter = [](char16_t c) { return c == u'n' || c == u'r' || c == u't'; };
    while (b < e) {
        qsizetype escapes = 0;
        while (b + escapes < e && t[b + escapes] == u'\\')
            ++escapes;
        if (escapes > 0 && b + escapes < e && isEscapeLetter(t[b + escapes].unicode()))
            b += escapes + 1;
        else if (t[b].isSpace())
            ++b;
        else
            break;
    }
    while (e > b) {
        if (t[e - 1].isSpace()) {
            --e;
            continue;
        }
        qsizetype escapes = 0;
        while (e - 2 - escapes >= b && t[e - 2 - escapes] == u'\\')
            ++escapes;
        if (escapes > 0 && isEscapeLetter(t[e - 1].unicode()))
            e -= escapes + 1;
        else
            break;
    }
    return {b, e};
}

void Scanner::fields()
{
    startLine(0);
    qsizetype i = 0;
    while (i < n) {
        if (const int br = breakAt(i)) {
            i += br;
            startLine(i);
            continue;
        }
        const QChar c = t[i];
        if (c == u'\\' && at(i + 1) == u't' && isEscapingBackslash(t, i)) {
            i += 2;
            forcedWordStart = i;
            continue;
        }
        if (isNameChar(c) && (i == 0 || i == forcedWordStart || !isNameChar(t[i - 1]))) {
            qsizetype j = i;
            while (j < n && isNameChar(t[j]))
                ++j;
            i = qMax(word(i, j), j);
            continue;
        }
        ++i;
    }
}

void Scanner::startLine(qsizetype i)
{
    lineStart = forcedWordStart = i;
    pgpassEntry(i);
    cookieJarLine(i);
    // A list of secrets goes on while its lines are indented deeper than its name, or are its
    // items at the same depth.
    if (secretListIndent >= 0) {
        const qsizetype first = skipBlanks(i);
        if (!atLineEnd(first) && (first - i < secretListIndent || (first - i == secretListIndent && at(first) != u'-')))
            secretListIndent = -1;
    }
    // A .netrc goes on while its lines start with its keywords.
    const qsizetype first = skipBlanks(i);
    if (netrc && !atLineEnd(first) && !isNetrcKeyword(t.sliced(first, tokenEnd(first, 16) - first)))
        netrc = false;
}

qsizetype Scanner::word(qsizetype i, qsizetype j)
{
    qsizetype start = i;
    int dashes = 0;
    while (start < j && t[start] == u'-') {
        ++start;
        ++dashes;
    }
    qsizetype end = j;
    while (end > start && (t[end - 1] == u'.' || t[end - 1] == u'-'))
        --end;
    if (end <= start || dashes > 2)
        return j;
    const QStringView name = t.sliced(start, end - start);
    if (dashes == 0) {
        if (const qsizetype next = netrcWord(name, i, j); next >= 0)
            return next;
        command(name, j);
        if (const qsizetype next = authScheme(name, j); next >= 0)
            return next;
        if (const qsizetype next = wireLogin(name, i, j); next >= 0)
            return next;
        if (at(j) == u'(') {
            if (const qsizetype next = callArguments(name, j); next >= 0)
                return next;
        }
        if (at(j) == u':' && name == u"Private-Lines")
            return puttyPrivateLines(j);
        if (at(j) == u':' && (at(j + 1) == u'$' || at(j + 1) == u'{')) {
            if (const qsizetype next = passwordHash(j + 1); next >= 0)
                return next;
        }
        if (at(j) == u':' && i > lineStart && isBlank(t[i - 1]))
            pgpassEntry(i);
    }
    if (end == j) {
        if (dashes == 0) {
            if (const Quote quote = quoteBefore(i); quote.mark && quoteAt(j, quote))
                return quotedName(name, quote, j);
            if (at(i - 1) == u'<')
                return element(name, j);
        }
        if (const qsizetype next = unquotedName(name, i, j, dashes); next >= 0)
            return next;
    }
    if (dashes == 0 && isContextWord(name))
        namedInProse(j);
    return j;
}

// "name": value, 'name': value, \"name\":\"value\", ["Authorization", "Basic ..."].
qsizetype Scanner::quotedName(QStringView name, const Quote &quote, qsizetype j)
{
    const qsizetype after = j + quote.escapes + 1;
    const qsizetype k = skipBlanks(after);
    const char16_t separator = at(k);
    const Name info = classifyName(name, false);
    if (separator == u':' && jwk && isJwkPrivateMember(name)) {
        const Value value = readValue(skipBlanks(k + 1), false);
        if (value.quoted && value.end - value.begin >= 16) {
            add(value.begin, value.end, false);
            return value.after;
        }
        return after;
    }
    if (separator == u':' || separator == u'=') {
        if (info.strength == Strength::None && !info.nameField && !info.valueField)
            return after;
        qsizetype v = k + 1;
        if (separator == u'=' && at(v) == u'>')
            ++v;
        const Value value = readValue(skipBlanks(v), false);
        return field(info, value) ? value.after : after;
    }
    if (separator == u',' && info.headerLike && opensListItem(quote.begin)) {
        const Value value = readValue(skipBlanks(k + 1), false);
        if (value.quoted && !isPlaceholder(t.sliced(value.begin, value.end - value.begin))) {
            add(value.begin, value.end, false);
            return value.after;
        }
    }
    return after;
}

bool Scanner::opensListItem(qsizetype quoteBegin) const
{
    qsizetype k = quoteBegin - 1;
    while (k >= 0 && isBlank(t[k]))
        --k;
    return k >= 0 && (t[k] == u'[' || t[k] == u'(');
}

// <password>value</password>, <ns:apiKey>, <name>…</name><value>…</value>.
qsizetype Scanner::element(QStringView name, qsizetype j)
{
    qsizetype nameEnd = j;
    if (at(j) == u':' && isNameChar(QChar(at(j + 1)))) {
        qsizetype k = j + 1;
        while (k < n && isNameChar(t[k]))
            ++k;
        name = t.sliced(j + 1, k - j - 1);
        nameEnd = k;
    }
    Name info = classifyName(name, false);
    // A property list's <key> names the value its next <string> or <data> holds.
    if (name == u"string" || name == u"data")
        info.valueField = true;
    if (info.strength == Strength::None && !info.nameField && !info.valueField)
        return nameEnd;
    qsizetype tagEnd = nameEnd;
    while (tagEnd < n && tagEnd - nameEnd < 1024 && t[tagEnd] != u'>' && t[tagEnd] != u'<')
        ++tagEnd;
    if (at(tagEnd) != u'>' || at(tagEnd - 1) == u'/')
        return nameEnd;
    qsizetype open = skipBlanks(tagEnd + 1);
    // <password><![CDATA[value]]></password>: the value is what the section holds.
    constexpr QStringView cdata = u"<![CDATA[";
    const bool section = t.sliced(open).startsWith(cdata);
    open = section ? open + cdata.size() : tagEnd + 1;
    qsizetype close = open;
    if (section) {
        close = sectionEnd(open);
        if (close < 0 || close - open >= 4096)
            return nameEnd;
    } else {
        while (close < n && close - open < 4096 && t[close] != u'<')
            ++close;
        // Its value ends where an element closes: up to another opening it is prose that names
        // a placeholder ("the trailer.<token>.command ... the trailer.<token>.cmd").
        if (at(close) != u'<' || at(close + 1) != u'/')
            return nameEnd;
    }
    const auto [b, e] = trimmed(open, close);
    Value value;
    value.begin = b;
    value.end = value.after = e;
    value.quoted = true;
    field(info, value);
    return nameEnd;
}

qsizetype Scanner::sectionEnd(qsizetype from)
{
    // Searched once for a line of sections that never end, not once per section.
    ScanMemo &memo = sectionEndMemo;
    if (memo.from < 0 || from < memo.from || (memo.result >= 0 && from > memo.result)) {
        const qsizetype end = t.sliced(from).indexOf(u"]]>");
        memo = {from, end < 0 ? -1 : from + end, true};
    }
    return memo.result;
}

// name=value, name: value, NAME = "value", ?name=value, --name value, Header: value.
qsizetype Scanner::unquotedName(QStringView name, qsizetype i, qsizetype j, int dashes)
{
    const bool query = dashes == 0 && (at(i - 1) == u'?' || at(i - 1) == u'&' || at(i - 1) == u';');
    const qsizetype k = skipBlanks(j);
    char16_t separator = 0;
    if (at(k) == u'=' && at(k + 1) != u'=')
        separator = u'=';
    else if (k == j && at(k) == u':' && at(k + 1) != u':' && !(at(k + 1) == u'/' && at(k + 2) == u'/'))
        separator = u':';
    const bool optionValue = !separator && dashes > 0 && k > j;
    const bool blankValue = !separator && dashes == 0 && k > j && skipBlanks(lineStart) == i;
    if ((!separator && !optionValue && !blankValue) || (at(i - 1) == u'/' && at(i - 2) == u'/'))
        return -1; // the user:password of a URL, which urlCredentials reads
    if (separator == u':' && dashes == 0 && !query && opensSecretList(name, i, k))
        return k + 1;
    Name info = classifyName(name, query);
    if (separator == u':' && info.strength != Strength::None && isCommandName(name))
        return -1; // a command's own label before its message ("htpasswd: cannot open file")
    // An option spelt out (--pass, --auth) names its value as a password.
    if (dashes > 0 && info.strength == Strength::Weak && !info.bareKey
        && name.compare(u"code", Qt::CaseInsensitive) != 0)
        info.strength = Strength::Strong;
    if (info.strength == Strength::None && !info.nameField && !info.valueField)
        return -1;
    if (blankValue)
        return blankSeparated(info, name, i, k);
    if (optionValue) {
        if (info.strength == Strength::None || at(k) == u'-')
            return -1;
        const Value value = readValue(k, false);
        return field(info, value) ? value.after : -1;
    }
    if (separator == u':' && info.headerLike && !query && dashes == 0)
        return headerValue(info, name, i, k);
    if (separator == u':' && info.strength == Strength::Strong && !query) {
        if (const qsizetype next = blockScalar(i, skipBlanks(k + 1)); next >= 0)
            return next;
    }
    if (info.strength == Strength::Strong && !query) {
        if (const qsizetype next = heredoc(skipBlanks(k + 1)); next >= 0)
            return next;
    }
    const Value value = readValue(skipBlanks(k + 1), query);
    if (info.headerLike && !value.quoted && isBlank(QChar(at(value.end)))
        && isPlaceholder(t.sliced(value.begin, value.end - value.begin + 1))) {
        // Authorization=Bearer <token>: the scheme, then its token, base64's + and / and all.
        const qsizetype b = skipBlanks(value.end);
        qsizetype e = b;
        while (e < n && e - b < 4096 && (isKeyChar(t[e]) || QStringView(u".~+/=").contains(t[e])))
            ++e;
        if (e > b) {
            add(value.begin, e, false);
            return e;
        }
    }
    if (separator == u':' && readsAsProse(name, i, value))
        return k + 1;
    // "sshpass: sshpass -p ...": a label before the command it names, which reads its own
    // arguments; "Password: " inside a string is a prompt.
    if ((!value.quoted && isCommandName(t.sliced(value.begin, value.end - value.begin))) || namesAPrompt(i, value))
        return k + 1;
    if (!value.quoted && handsOnItsName(name, value, separator == u'='))
        return k + 1;
    return field(info, value) ? value.after : k + 1;
}

qsizetype Scanner::headerValue(const Name &info, QStringView name, qsizetype i, qsizetype k)
{
    qsizetype b = skipBlanks(k + 1);
    // The value ends with its line, or with the quoted argument it is in, or is quoted itself
    // (httpie's Authorization:"Bearer ...").
    qsizetype e;
    if (const Quote own = quoteStartingAt(b); own.mark && !own.escapes && !quoteBefore(i).mark) {
        bool closed = false;
        b += 1;
        e = closingQuote(b, own, &closed);
    } else if (const Quote quote = quoteBefore(i); quote.mark) {
        bool closed = false;
        e = closingQuote(b, quote, &closed);
    } else {
        e = lineEnd(b);
    }
    qsizetype valueEnd = e;
    const bool cookies = name.endsWith(u"cookie", Qt::CaseInsensitive);
    if (!cookies) {
        // A scheme word, then its credentials: a token, or parameters joined by commas.
        qsizetype c = b;
        while (c < e && isLetter(t[c]))
            ++c;
        if (t.sliced(b, e - b).startsWith(u"AWS4-HMAC-"))
            c = tokenEnd(b, 64);
        if (c > b && c < e && isBlank(t[c]) && c - b <= 32)
            c = skipBlanks(c);
        else
            c = b;
        for (int parameters = 0; c < e && parameters < 64; ++parameters) {
            while (c < e && !isBlank(t[c]))
                ++c;
            if (c == e || t[c - 1] != u',')
                break;
            c = skipBlanks(c);
        }
        valueEnd = c;
    }
    while (valueEnd > b && isBlank(t[valueEnd - 1]))
        --valueEnd;
    const QStringView content = t.sliced(b, valueEnd - b);
    if (!isPlaceholder(content) && !(info.keyFamily && isPath(content)))
        add(b, valueEnd, false);
    return cookies ? e : valueEnd;
}

bool Scanner::namesAPrompt(qsizetype nameStart, const Value &value) const
{
    // The value "opens" with the string's closing quote: what it holds starts with a blank or
    // ends a call ("Password: " PASS, getpass("Password: ");), and the same quote opened the
    // string a little before the name, on its line.
    if (!value.quoted || value.begin < 1)
        return false;
    const char16_t first = at(value.begin);
    if (!(isBlank(QChar(first)) || first == u')' || first == u',' || first == u';' || value.begin == value.end))
        return false;
    const char16_t mark = at(value.begin - 1);
    for (qsizetype k = nameStart - 1; k >= lineStart && nameStart - k <= 64; --k) {
        if (t[k] == mark)
            return true;
    }
    return false;
}

bool Scanner::opensSecretList(QStringView name, qsizetype i, qsizetype colon)
{
    // secrets:, credentials:, apiKeys: at the start of a line (or of a list item), nothing after it.
    qsizetype first = skipBlanks(lineStart);
    if (at(first) == u'-' && isBlank(QChar(at(first + 1))))
        first = skipBlanks(first + 1);
    if (first != i || !atLineEnd(skipBlanks(colon + 1)))
        return false;
    const bool plural = name.size() > 1 && (name.back() == u's' || name.back() == u'S');
    if (classifyName(name, false).strength != Strength::Strong
        && !(plural && classifyName(name.chopped(1), false).strength == Strength::Strong))
        return false;
    secretListIndent = i - lineStart;
    return true;
}

bool Scanner::handsOnItsName(QStringView name, const Value &value, bool assigned) const
{
    // password=password, token=self.token, api_key=settings.api_key: code handing on a
    // variable of the same name, not its value. (In a configuration file, "password: password"
    // is a weak password.)
    const QStringView content = t.sliced(value.begin, value.end - value.begin);
    if (content == name)
        return assigned;
    if (!content.endsWith(name) || content.size() == name.size() || content[content.size() - name.size() - 1] != u'.')
        return false;
    for (QStringView segment : content.chopped(name.size() + 1).tokenize(u'.')) {
        if (segment.isEmpty() || !(isLetter(segment.front()) || segment.front() == u'_')
            || !std::all_of(segment.begin(), segment.end(), [](QChar c) { return isKeyChar(c); }))
            return false;
    }
    return true;
}

namespace {

// An argument a call is given that is a variable's name rather than a literal it decodes:
// it starts as a name does, not capitalised as a word ("Tiger"), and does not mix letters and
// digits as a key does ("a3f9c2e1", "G6N7qKx9").
bool isVariableName(QStringView argument)
{
    if (argument.isEmpty() || !(isLetter(argument.front()) || argument.front() == u'_'))
        return false;
    bool lower = false;
    int changes = 0, previous = -1;
    for (QChar c : argument) {
        if (!isKeyChar(c) && c != u'.')
            return false;
        lower = lower || (c >= u'a' && c <= u'z');
        const int klass = c.isDigit() ? 0 : isLetter(c) ? 1 : -1;
        if (klass >= 0) {
            changes += previous >= 0 && klass != previous;
            previous = klass;
        }
    }
    const bool capitalised = argument.front() >= u'A' && argument.front() <= u'Z' && lower;
    return !capitalised && changes < 3;
}

} // namespace

bool Scanner::readsAsCode(const Value &value) const
{
    QStringView content = t.sliced(value.begin, value.end - value.begin);
    bool called = false;
    if (content.size() > 128)
        return false; // read once, and no code that reads a key is this long
    // readPasswordFromKeychain(account): a call with arguments that are names, closed on the
    // value's end; a callee without digits, so that a password with a parenthesis is no call.
    if (const qsizetype paren = content.indexOf(u'('); paren >= 3 && at(value.end) == u')') {
        const QStringView callee = content.first(paren);
        const QStringView arguments = content.sliced(paren + 1);
        const bool plainCallee = std::all_of(
            callee.begin(), callee.end(), [](QChar c) { return isLetter(c) || c == u'_' || c == u'.' || c == u'$'; });
        // Variables as arguments: a call that reads a key elsewhere. A literal in it is the key
        // ("Summer(2024)!", ENC(G6N7...), unhex(a3f9...)).
        bool plainArguments = true;
        for (QStringView argument : arguments.tokenize(u',')) {
            argument = argument.trimmed();
            while (!argument.isEmpty() && (argument.front() == u'&' || argument.front() == u'*'))
                argument = argument.sliced(1);
            plainArguments = plainArguments && isVariableName(argument);
        }
        const char16_t after = at(value.end + 1);
        const bool codeEnds = after == 0 || after == u';' || after == u',' || after == u')' || after == u'.'
            || isBlank(QChar(after)) || isLineBreak(QChar(after));
        if (plainCallee && (plainArguments || arguments.isEmpty()) && codeEnds) {
            content = callee;
            called = true;
        }
    }
    while (!content.isEmpty() && (content.back() == u'(' || content.back() == u'[')) {
        content.chop(1);
        called = true;
    }
    const char16_t next = at(value.end);
    called = called || next == u'(' || next == u'[';
    if (content.isEmpty() || content.size() > 128)
        return false;
    // token = await vault.read(path): a keyword that code goes on after.
    if (isBlank(QChar(next))) {
        for (const char16_t *keyword : {u"await", u"new", u"yield", u"async", u"function", u"lambda", u"typeof"}) {
            if (content == QStringView(keyword))
                return true;
        }
    }
    // A path of identifiers: a.b.c, std::getenv, cfg->secret, each starting with a letter, _ or $.
    int segments = 0;
    bool readsEnvironment = false;
    qsizetype start = 0;
    for (qsizetype k = 0; k <= content.size(); ++k) {
        int separator = k == content.size() || content[k] == u'.' ? 1 : 0;
        if (k + 1 < content.size()
            && ((content[k] == u':' && content[k + 1] == u':') || (content[k] == u'-' && content[k + 1] == u'>')))
            separator = 2;
        if (!separator)
            continue;
        const QStringView segment = content.sliced(start, k - start);
        if (segment.isEmpty() || !(isLetter(segment.front()) || segment.front() == u'_' || segment.front() == u'$'))
            return false;
        for (QChar c : segment) {
            if (!isKeyChar(c) && c != u'$')
                return false;
        }
        readsEnvironment = readsEnvironment || segment == u"env" || segment == u"environ" || segment == u"getenv";
        ++segments;
        start = k + separator;
        k = start - 1;
    }
    return called || (segments >= 2 && readsEnvironment);
}

QList<Span> find(QStringView text)
{
    return Scanner(text).run();
}

} // namespace kestrune::SecretScan
