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

// A name's characters, and the letters of names in other languages (contraseña).
bool isWordChar(QChar c)
{
    return isNameChar(c) || (c.unicode() >= 0x80 && c.isLetter());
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
    // A user interface's label in another language ("password": "Contraseña") is no password;
    // "password: password" in a configuration file is a weak one.
    if (isWordForPassword(probe) && probe.compare(u"password", Qt::CaseInsensitive) != 0)
        return false;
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
    m_generatedPassword = t.contains(u"random_password");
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
        if (isWordChar(c) && (i == 0 || i == m_forcedWordStart || !isWordChar(t[i - 1]))) {
            qsizetype j = i;
            while (j < n && isWordChar(t[j]))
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
            if (const qsizetype next = m_readers.prose.phpFrameArguments(name, i, j); next >= 0)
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
        if (const qsizetype next = sqlPassword(name, j); next >= 0)
            return next;
        if (at(j) == u' ' && (at(j + 1) == u'i' || at(j + 1) == u'w')
            && classifyName(name, false).strength == Strength::Strong) {
            if (const qsizetype next = m_readers.prose.statedValue(j); next >= 0)
                return next;
        }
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
    // A state file's generated password: the "result" of a random_password resource.
    if (separator == u':' && m_generatedPassword && name == u"result") {
        const Value value = readValue(skipBlanks(k + 1), false);
        if (value.quoted && !isPlaceholder(t.sliced(value.begin, value.end - value.begin))) {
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
    if (info.strength == Strength::Strong && atLineEnd(k) && !quote.escapes) {
        if (const qsizetype next = numberedReplyValue(quote.begin, k); next >= 0)
            return next;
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

qsizetype FieldReader::numberedReplyValue(qsizetype quoteBegin, qsizetype end)
{
    // 1) "requirepass" then 2) "value": a key-value store's reply of names and values.
    const auto numbered = [this](qsizetype b, qsizetype quote) {
        qsizetype k = skipBlanks(b);
        const qsizetype digits = k;
        while (k < quote && t[k].isDigit())
            ++k;
        return k > digits && at(k) == u')' && skipBlanks(k + 1) == quote;
    };
    if (!numbered(lineStart, quoteBegin))
        return -1;
    if (end >= n)
        return -1;
    const qsizetype next = end + breakAt(end);
    if (next >= n)
        return -1;
    qsizetype k = skipBlanks(next);
    while (k < n && k - next < 16 && t[k] != u')' && !breakAt(k))
        ++k;
    const qsizetype quote = skipBlanks(k + 1);
    if (at(k) != u')' || !numbered(next, quote))
        return -1;
    const Value value = readValue(quote, false);
    if (!value.quoted || isPlaceholder(t.sliced(value.begin, value.end - value.begin)))
        return -1;
    add(value.begin, value.end, false);
    return value.after;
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
    // An error document's <Code>AccessDenied</Code> is the error's, not an authorization code.
    if (name.compare(u"code", Qt::CaseInsensitive) == 0)
        return nameEnd;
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

bool FieldReader::isJwkPrivateMember(QStringView name)
{
    return name == u"d" || name == u"p" || name == u"q" || name == u"dp" || name == u"dq" || name == u"qi"
        || name == u"k";
}

} // namespace kestrune::SecretScan
