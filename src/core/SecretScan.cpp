#include "core/SecretScan.h"

#include "core/SecretScanner.h"

#include <QByteArray>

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
            return k - quote.escapes;
        }
        run = 0;
    }
    *closed = false;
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
    qsizetype k = from;
    while (k < n && !endsToken(k, query))
        ++k;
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
    bool take = false;
    if (name.valueField && value.begin <= pendingUntil) {
        pendingUntil = -1;
        take = !isPlaceholder(content);
    }
    if (name.nameField) {
        pendingUntil = -1;
        if (classifyName(content.trimmed(), false).strength == Strength::Strong)
            pendingUntil = value.after + 400;
    }
    if (name.strength == Strength::Strong)
        take = take || (!isPlaceholder(content) && !(name.keyFamily && isPath(content)));
    else if (name.strength == Strength::Weak)
        take = take || (name.bareKey ? readsAsKeyMaterial(content) : readsAsCredential(content));
    if (take)
        add(value.begin, value.end, !value.quoted && value.endsLine);
    return take;
}

// A name in running text ("The password: field was empty") rather than at the start of a
// field: its one-word value followed by more words is prose.
bool Scanner::readsAsProse(QStringView name, qsizetype nameStart, const Value &value) const
{
    if (value.quoted || !allLetters(name) || !allLetters(t.sliced(value.begin, value.end - value.begin)))
        return false;
    if (at(value.end) != u' ' || !isLetter(QChar(at(value.end + 1))))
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
    const Name info = classifyName(name, false);
    if (info.strength == Strength::None && !info.nameField && !info.valueField)
        return nameEnd;
    qsizetype tagEnd = nameEnd;
    while (tagEnd < n && tagEnd - nameEnd < 1024 && t[tagEnd] != u'>' && t[tagEnd] != u'<')
        ++tagEnd;
    if (at(tagEnd) != u'>' || at(tagEnd - 1) == u'/')
        return nameEnd;
    qsizetype close = tagEnd + 1;
    while (close < n && close - tagEnd < 4096 && t[close] != u'<')
        ++close;
    if (at(close) != u'<')
        return nameEnd;
    const auto [b, e] = trimmed(tagEnd + 1, close);
    Value value;
    value.begin = b;
    value.end = value.after = e;
    value.quoted = true;
    field(info, value);
    return nameEnd;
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
    if ((!separator && !optionValue) || (at(i - 1) == u'/' && at(i - 2) == u'/'))
        return -1; // the user:password of a URL, which urlCredentials reads
    Name info = classifyName(name, query);
    // An option spelt out (--pass, --auth) names its value as a password.
    if (dashes > 0 && info.strength == Strength::Weak && !info.bareKey
        && name.compare(u"code", Qt::CaseInsensitive) != 0)
        info.strength = Strength::Strong;
    if (info.strength == Strength::None && !info.nameField && !info.valueField)
        return -1;
    if (optionValue) {
        if (info.strength == Strength::None || at(k) == u'-')
            return -1;
        const Value value = readValue(k, false);
        return field(info, value) ? value.after : -1;
    }
    if (separator == u':' && info.headerLike && !query && dashes == 0) {
        // A header's value is the rest of its line, or of the quoted argument it is in.
        const qsizetype b = skipBlanks(k + 1);
        qsizetype e;
        if (const Quote quote = quoteBefore(i); quote.mark) {
            bool closed = false;
            e = closingQuote(b, quote, &closed);
        } else {
            e = lineEnd(b);
        }
        qsizetype valueEnd = e;
        while (valueEnd > b && isBlank(t[valueEnd - 1]))
            --valueEnd;
        const QStringView content = t.sliced(b, valueEnd - b);
        if (!isPlaceholder(content) && !(info.keyFamily && isPath(content)))
            add(b, valueEnd, false);
        return e;
    }
    const Value value = readValue(skipBlanks(k + 1), query);
    if (separator == u':' && readsAsProse(name, i, value))
        return k + 1;
    return field(info, value) ? value.after : k + 1;
}

// "signing key 3q2+7w/...": a run of key material within a few words after a word that
// names a key, on the same line.
void Scanner::namedInProse(qsizetype from)
{
    qsizetype k = from;
    for (int words = 0; words < 4; ++words) {
        while (k < n && (isBlank(t[k]) || t[k] == u':' || t[k] == u'='))
            ++k;
        if (atLineEnd(k))
            return;
        const qsizetype e = tokenEnd(k);
        qsizetype b = k;
        while (b < e && QStringView(u"\"'([{<`").contains(t[b]))
            ++b;
        qsizetype c = e;
        while (c > b && QStringView(u"\"'.,;:)]}>`").contains(t[c - 1]))
            --c;
        if (readsAsKeyMaterial(t.sliced(b, c - b))) {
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

QList<Span> find(QStringView text)
{
    return Scanner(text).run();
}

} // namespace kestrune::SecretScan
