#include "core/SecretScanFieldReader.h"

#include "core/SecretScanBlockReader.h"
#include "core/SecretScanCommandLineReader.h"
#include "core/SecretScanOutputReader.h"

// The fields whose name stands unquoted: name=value, name: value, headers, options and the
// lines of a .properties file or a config block.
namespace kestrune::SecretScan {

using namespace SecretShapes;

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
    // In a connection string (;Password=...) a # is the password's own, not a URL's fragment.
    Value value = readValue(skipBlanks(k + 1), query && at(i - 1) != u';');
    if (separator == u'=' && !value.quoted)
        value.end = value.after = connectionFieldEnd(value.begin, value.end);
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
    qsizetype credential = b; // past the scheme word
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
        credential = c;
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
    // "Bearer $TOKEN", "Bearer <token>": a documentation's example, the credential left out.
    const bool example = credential > b && credential < valueEnd && isPlaceholder(t.sliced(credential, valueEnd - credential));
    if (!isPlaceholder(content) && !example && !(info.keyFamily && isPath(content)))
        add(b, valueEnd, false);
    return cookies ? e : valueEnd;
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

// db.password value: a .properties line or a key line of a config block, its name and value
// apart by blanks, the value the rest of the line.
qsizetype FieldReader::blankSeparated(const Name &info, QStringView name, qsizetype i, qsizetype k)
{
    Q_UNUSED(name);
    Q_UNUSED(i);
    if (info.strength != Strength::Strong)
        return -1;
    Value value = readValue(k, false);
    if (!value.structured && !value.quoted && !atLineEnd(skipBlanks(value.after)) && underValueHeading()) {
        // A table of names and values shown on demand: the value is the rest of its row.
        value.end = value.after = lineEnd(value.begin);
        while (value.end > value.begin && isBlank(t[value.end - 1]))
            --value.end;
        add(value.begin, value.end, false);
        return value.after;
    }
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

qsizetype FieldReader::sqlPassword(QStringView name, qsizetype j)
{
    const bool identified = name.compare(u"IDENTIFIED", Qt::CaseInsensitive) == 0;
    if (!identified && name.compare(u"PASSWORD", Qt::CaseInsensitive) != 0)
        return -1;
    qsizetype k = skipBlanks(j);
    if (identified) {
        // IDENTIFIED BY 'secret', IDENTIFIED BY secret, IDENTIFIED BY PASSWORD '*hash'.
        if (k == j || !t.sliced(k).startsWith(u"BY", Qt::CaseInsensitive) || !isBlank(QChar(at(k + 2))))
            return -1;
        k = skipBlanks(k + 2);
        for (QStringView keyword : {u"PASSWORD", u"VALUES"}) {
            if (t.sliced(k).startsWith(keyword, Qt::CaseInsensitive) && isBlank(QChar(at(k + keyword.size()))))
                k = skipBlanks(k + keyword.size());
        }
    } else if (k < n && t[k] == u'=' && at(k + 1) != u'=') {
        return -1; // a field of its own
    } else if (const qsizetype i = j - name.size();
               i >= 4 && t.sliced(i - 4, 4).compare(u"SET ", Qt::CaseInsensitive) == 0 && !isNameChar(QChar(at(i - 5)))) {
        // SET PASSWORD FOR 'user'@'host' = 'secret': the string after the = on its line.
        qsizetype e = j;
        while (e < n && e - j < 256 && t[e] != u'=' && !breakAt(e))
            ++e;
        if (at(e) != u'=')
            return -1;
        k = skipBlanks(e + 1);
    } else if (k == j) {
        return -1; // PASSWORD 'secret' has a blank between
    }
    const Value value = readValue(k, false);
    const QStringView content = t.sliced(value.begin, value.end - value.begin);
    // PASSWORD 'secret' is SQL's only when quoted; IDENTIFIED BY takes a bare word too.
    if (!(value.quoted || (identified && !value.structured)) || isPlaceholder(content))
        return -1;
    if (!value.quoted) {
        qsizetype e = value.begin;
        while (e < value.end && t[e] != u';')
            ++e;
        add(value.begin, e, false);
        return e;
    }
    add(value.begin, value.end, false);
    return value.after;
}

bool FieldReader::underValueHeading() const
{
    // OUTPUT  VALUE, NAME  VALUE, KEY  VALUE: the heading a few lines above, at most.
    qsizetype end = lineStart;
    for (int lines = 0; lines < 8 && end > 0; ++lines) {
        qsizetype b = end - 1;
        while (b > 0 && !isLineBreak(t[b - 1]) && end - b < 256)
            --b;
        const QStringView line = t.sliced(b, end - 1 - b).trimmed();
        if (line.endsWith(u" VALUE")) {
            const QStringView first = line.chopped(6).trimmed();
            return first == u"OUTPUT" || first == u"NAME" || first == u"KEY";
        }
        end = b;
    }
    return false;
}

qsizetype FieldReader::connectionFieldEnd(qsizetype begin, qsizetype end) const
{
    // Password=a;b;Database=app: the value ends before the next field's name and its =. A
    // value starting inside the last one read ends where it did: a run of name=name=... is
    // crossed once.
    ScanMemo &memo = m_connectionMemo;
    if (memo.from >= 0 && begin >= memo.from && begin <= memo.result)
        return qMin(memo.result, end);
    memo = {begin, end, true};
    for (qsizetype k = begin; k < end; ++k) {
        if (t[k] != u';')
            continue;
        qsizetype e = k + 1;
        while (e < end && e - k <= 32 && (isNameChar(t[e]) || t[e] == u' '))
            ++e;
        if (e < end && e > k + 1 && t[e] == u'=' && isLetter(t[k + 1])) {
            memo.result = k;
            return k;
        }
    }
    return end;
}

bool FieldReader::readsAsSize(qsizetype from) const
{
    qsizetype k = from;
    while (k < n && k - from < 12 && t[k].isDigit())
        ++k;
    if (k == from || !t.sliced(k).startsWith(u" bytes"))
        return false;
    // Its line ends there, or the log's record does with its "  (File.cpp:12)", or the record's
    // next field follows ("... 48 bytes worker=3 state=running").
    const qsizetype after = skipBlanks(k + 6);
    if (atLineEnd(after) || (after > k + 6 && startsField(after)))
        return true;
    const qsizetype end = lineEnd(after);
    const QStringView rest = t.sliced(after, end - after);
    return after - (k + 6) >= 2 && rest.startsWith(u'(') && rest.endsWith(u')') && rest.size() < 128
        && rest.contains(u".cpp:");
}

bool FieldReader::startsField(qsizetype from) const
{
    qsizetype k = from;
    while (k < n && k - from < 64 && isNameChar(t[k]))
        ++k;
    return k > from && isLetter(t[from]) && at(k) == u'=' && at(k + 1) != u'=' && !isBlank(QChar(at(k + 1)))
        && !atLineEnd(k + 1);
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

} // namespace kestrune::SecretScan
