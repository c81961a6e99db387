#include "core/SecretScanFieldReader.h"

#include "core/SecretScanOutputReader.h"

#include "core/SecretScanBlockReader.h"
#include "core/SecretScanCommandLineReader.h"
#include "core/SecretScanCredentialFileReader.h"
#include "core/SecretScanProseReader.h"
#include "core/SecretScanWireReader.h"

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

// Takes out the value of a field whose name says it holds a credential, and keeps the
// pairing of lists of variables and headers, where a "name" field names the secret that its
// sibling "value" field holds.
bool FieldReader::field(const Name &name, const Value &value)
{
    if (value.structured)
        return false;
    const QStringView content = t.sliced(value.begin, value.end - value.begin);
    // What a value reads as shows in its first stretch; a value longer than that is never read
    // whole more than once.
    const QStringView probe = content.first(qMin<qsizetype>(content.size(), 1024));
    bool take = false;
    if (name.valueField && (value.begin <= m_pendingUntil || m_secretListIndent >= 0)) {
        m_pendingUntil = -1;
        take = !isPlaceholder(probe);
    }
    // A "value" that is key material is a key whatever names it (a cloud's key listing names
    // it "key1" in a sibling field); a hash or an id is not.
    if (name.valueField && value.quoted && readsAsKeyMaterial(probe) && !readsAsHexOrUuid(probe))
        take = true;
    if (name.nameField) {
        m_pendingUntil = -1;
        if (content.size() <= 256 && classifyName(content.trimmed(), false).strength == Strength::Strong)
            m_pendingUntil = value.after + 400;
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
bool FieldReader::readsAsProse(QStringView name, qsizetype nameStart, const Value &value) const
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

void FieldReader::fields()
{
    m_jwk = t.contains(u"kty");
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
            m_forcedWordStart = i;
            continue;
        }
        if (isNameChar(c) && (i == 0 || i == m_forcedWordStart || !isNameChar(t[i - 1]))) {
            qsizetype j = i;
            while (j < n && isNameChar(t[j]))
                ++j;
            i = qMax(word(i, j), j);
            continue;
        }
        ++i;
    }
}

void FieldReader::startLine(qsizetype i)
{
    s.lineStart = m_forcedWordStart = i;
    m_readers.files.startLine(i);
    // A list of secrets goes on while its lines are indented deeper than its name, or are its
    // items at the same depth.
    if (m_secretListIndent >= 0) {
        const qsizetype first = skipBlanks(i);
        if (!atLineEnd(first)
            && (first - i < m_secretListIndent || (first - i == m_secretListIndent && at(first) != u'-')))
            m_secretListIndent = -1;
    }
}

qsizetype FieldReader::word(qsizetype i, qsizetype j)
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
        if (const qsizetype next = m_readers.files.netrcWord(name, i, j); next >= 0)
            return next;
        m_readers.commands.command(name, j);
        m_readers.output.command(name, i, j);
        if (const qsizetype next = m_readers.wire.authScheme(name, j); next >= 0)
            return next;
        if (const qsizetype next = m_readers.wire.wireLogin(name, i, j); next >= 0)
            return next;
        if (at(j) == u'(') {
            if (const qsizetype next = m_readers.prose.callArguments(name, j); next >= 0)
                return next;
        }
        if (at(j) == u':' && name == u"Private-Lines")
            return m_readers.blocks.puttyPrivateLines(j);
        if (at(j) == u':' && (at(j + 1) == u'$' || at(j + 1) == u'{')) {
            if (const qsizetype next = m_readers.files.passwordHash(j + 1); next >= 0)
                return next;
        }
        if (at(j) == u':' && i > lineStart && isBlank(t[i - 1]))
            m_readers.files.pgpassEntry(i);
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
        m_readers.prose.namedInProse(j);
    return j;
}

// "name": value, 'name': value, \"name\":\"value\", ["Authorization", "Basic ..."].
qsizetype FieldReader::quotedName(QStringView name, const Quote &quote, qsizetype j)
{
    const qsizetype after = j + quote.escapes + 1;
    const qsizetype k = skipBlanks(after);
    const char16_t separator = at(k);
    const Name info = classifyName(name, false);
    if (separator == u':' && m_jwk && isJwkPrivateMember(name)) {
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

bool FieldReader::opensListItem(qsizetype quoteBegin) const
{
    qsizetype k = quoteBegin - 1;
    while (k >= 0 && isBlank(t[k]))
        --k;
    return k >= 0 && (t[k] == u'[' || t[k] == u'(');
}

// <password>value</password>, <ns:apiKey>, <name>…</name><value>…</value>.
qsizetype FieldReader::element(QStringView name, qsizetype j)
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

qsizetype FieldReader::sectionEnd(qsizetype from)
{
    // Searched once for a line of sections that never end, not once per section.
    ScanMemo &memo = m_sectionEndMemo;
    if (memo.from < 0 || from < memo.from || (memo.result >= 0 && from > memo.result)) {
        const qsizetype end = t.sliced(from).indexOf(u"]]>");
        memo = {from, end < 0 ? -1 : from + end, true};
    }
    return memo.result;
}

// name=value, name: value, NAME = "value", ?name=value, --name value, Header: value.
qsizetype FieldReader::unquotedName(QStringView name, qsizetype i, qsizetype j, int dashes)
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
    if (separator == u':' && info.strength != Strength::None && CommandLineReader::isCommandName(name))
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
        if (!value.quoted && readsAsMetavar(t.sliced(value.begin, value.end - value.begin)))
            return -1; // a help text's "--password TEXT"
        return field(info, value) ? value.after : -1;
    }
    if (separator == u':' && !query && readsAsSize(skipBlanks(k + 1)))
        return k + 1; // a secret's size as its description gives it ("password:  24 bytes")
    if (separator == u':' && info.headerLike && !query && dashes == 0)
        return headerValue(info, name, i, k);
    if (separator == u':' && info.strength == Strength::Strong && !query) {
        if (const qsizetype next = m_readers.blocks.blockScalar(i, skipBlanks(k + 1)); next >= 0)
            return next;
    }
    if (info.strength == Strength::Strong && !query) {
        if (const qsizetype next = m_readers.blocks.heredoc(skipBlanks(k + 1)); next >= 0)
            return next;
    }
    const Value value = readValue(skipBlanks(k + 1), query);
    if (separator == u':' && !query && dashes == 0 && !value.quoted && value.begin == value.end
        && atLineEnd(value.begin)) {
        // "API token:" ending its line: the token may stand alone on the next.
        if (const qsizetype next = m_readers.output.namedAbove(i, k); next >= 0)
            return next;
        return k + 1;
    }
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
    if ((!value.quoted && CommandLineReader::isCommandName(t.sliced(value.begin, value.end - value.begin)))
        || namesAPrompt(i, value))
        return k + 1;
    if (!value.quoted && handsOnItsName(name, value, separator == u'='))
        return k + 1;
    return field(info, value) ? value.after : k + 1;
}

qsizetype FieldReader::headerValue(const Name &info, QStringView name, qsizetype i, qsizetype k)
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

bool FieldReader::namesAPrompt(qsizetype nameStart, const Value &value) const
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

bool FieldReader::opensSecretList(QStringView name, qsizetype i, qsizetype colon)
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
    m_secretListIndent = i - lineStart;
    return true;
}

bool FieldReader::handsOnItsName(QStringView name, const Value &value, bool assigned) const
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

// db.password value: a .properties line or a key line of a config block, its name and value
// apart by blanks, the value the rest of the line.
qsizetype FieldReader::blankSeparated(const Name &info, QStringView name, qsizetype i, qsizetype k)
{
    Q_UNUSED(name);
    Q_UNUSED(i);
    if (info.strength != Strength::Strong)
        return -1;
    const Value value = readValue(k, false);
    if (value.structured || !atLineEnd(skipBlanks(value.after)))
        return -1;
    const QStringView content = t.sliced(value.begin, value.end - value.begin);
    // Unquoted, only a value that reads as a credential: "api_key missing" is a sentence. A
    // directive's ("requirepass foobared") is its value whatever it reads as.
    if (isPlaceholder(content) || !(value.quoted || info.directive || readsAsCredential(content)) || readsAsCode(value))
        return -1;
    add(value.begin, value.end, !value.quoted && value.endsLine);
    return value.after;
}

bool FieldReader::readsAsSize(qsizetype from) const
{
    qsizetype k = from;
    while (k < n && k - from < 12 && t[k].isDigit())
        ++k;
    return k > from && t.sliced(k).startsWith(u" bytes") && atLineEnd(skipBlanks(k + 6));
}

bool FieldReader::readsAsMetavar(QStringView value)
{
    if (value.size() < 3 || value.size() > 24)
        return false;
    for (QChar c : value) {
        if (!(c >= u'A' && c <= u'Z') && c != u'_' && c != u'-')
            return false;
    }
    return true;
}

bool FieldReader::isJwkPrivateMember(QStringView name)
{
    return name == u"d" || name == u"p" || name == u"q" || name == u"dp" || name == u"dq" || name == u"qi"
        || name == u"k";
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

bool FieldReader::readsAsCode(const Value &value) const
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
    // settings.STRIPE_SECRET_KEY, config.DB_PASSWORD: a setting read by the name of the secret
    // it holds.
    const qsizetype lastDot = content.lastIndexOf(u'.');
    const bool namesASetting = segments >= 2 && lastDot > 0
        && classifyName(content.sliced(lastDot + 1), false).strength == Strength::Strong;
    return called || (segments >= 2 && readsEnvironment) || namesASetting;
}

} // namespace kestrune::SecretScan
