#include "core/SecretScanner.h"

namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

bool isBase64(QChar c)
{
    return isKeyChar(c) || c == u'+' || c == u'/' || c == u'=';
}

} // namespace

// name: | or name: >- followed by the block's lines, more indented than the name's line.
qsizetype Scanner::blockScalar(qsizetype i, qsizetype valueStart)
{
    qsizetype k = valueStart;
    if (at(k) != u'|' && at(k) != u'>')
        return -1;
    ++k;
    // Its chomping and indentation indicators, in either order.
    for (int indicator = 0; indicator < 2; ++indicator) {
        if (at(k) == u'-' || at(k) == u'+' || (at(k) >= u'1' && at(k) <= u'9'))
            ++k;
    }
    k = skipBlanks(k);
    if (!atLineEnd(k) && at(k) != u'#')
        return -1;
    const qsizetype indent = skipBlanks(lineStart) - lineStart;
    Q_UNUSED(i);
    qsizetype p = lineEnd(k);
    qsizetype contentStart = -1, contentEnd = -1;
    while (p < n) {
        const int br = breakAt(p);
        if (!br)
            break;
        const qsizetype q = p + br;
        const qsizetype first = skipBlanks(q);
        const qsizetype end = lineEnd(first);
        if (first == end) {
            p = end; // a blank line inside the block, or after it
            continue;
        }
        if (first - q <= indent)
            break;
        if (contentStart < 0)
            contentStart = first;
        contentEnd = end;
        while (contentEnd > first && isBlank(t[contentEnd - 1]))
            --contentEnd;
        p = end;
    }
    if (contentStart < 0)
        return lineEnd(k);
    add(contentStart, contentEnd, false);
    return contentEnd;
}

// name = <<EOT, <<-EOT, <<'EOT': a heredoc opened after a secret's name. Every line up to its
// closing marker is the secret, whatever it reads as (a key's base64 without its armour); one
// that never closes holds the rest of the text.
qsizetype Scanner::heredoc(qsizetype valueStart)
{
    qsizetype k = valueStart;
    if (at(k) != u'<' || at(k + 1) != u'<')
        return -1;
    k += 2;
    if (at(k) == u'-' || at(k) == u'~')
        ++k;
    const char16_t quote = at(k) == u'\'' || at(k) == u'"' ? at(k) : 0;
    if (quote)
        ++k;
    const qsizetype markerStart = k;
    while (k < n && k - markerStart < 64 && isKeyChar(t[k]))
        ++k;
    const QStringView marker = t.sliced(markerStart, k - markerStart);
    if (marker.isEmpty() || !isLetter(marker.front()) || (quote && at(k++) != quote))
        return -1;
    if (!atLineEnd(skipBlanks(k)))
        return -1;
    qsizetype p = lineEnd(k);
    qsizetype contentStart = -1, contentEnd = -1;
    while (p < n) {
        const qsizetype first = skipBlanks(p + breakAt(p));
        p = lineEnd(first);
        qsizetype last = p;
        while (last > first && isBlank(t[last - 1]))
            --last;
        if (t.sliced(first, last - first) == marker)
            break;
        if (last > first) {
            if (contentStart < 0)
                contentStart = first;
            contentEnd = last;
        }
    }
    if (contentStart >= 0)
        add(contentStart, contentEnd, false);
    return p;
}

// db.password value: a .properties line or a key line of a config block, its name and value
// apart by blanks, the value the rest of the line.
qsizetype Scanner::blankSeparated(const Name &info, QStringView name, qsizetype i, qsizetype k)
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

// Private-Lines: N in a PuTTY key file: the N lines after it.
qsizetype Scanner::puttyPrivateLines(qsizetype j)
{
    qsizetype k = skipBlanks(j + 1);
    int lines = 0;
    for (int digits = 0; digits < 4 && at(k) >= u'0' && at(k) <= u'9'; ++digits, ++k)
        lines = lines * 10 + (at(k) - u'0');
    if (lines == 0 || !atLineEnd(skipBlanks(k)))
        return j + 1;
    qsizetype p = lineEnd(k);
    qsizetype begin = -1, end = -1;
    for (int line = 0; line < lines && p < n; ++line) {
        const qsizetype q = p + breakAt(p);
        if (q == p)
            break;
        p = lineEnd(q);
        if (begin < 0)
            begin = q;
        end = p;
    }
    if (begin >= 0)
        add(begin, end, false);
    return qMax(p, j + 1);
}

// AUTH PLAIN <base64> (SMTP) and <tag> LOGIN <user> <password> (IMAP).
qsizetype Scanner::wireLogin(QStringView name, qsizetype i, qsizetype j)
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
void Scanner::botTokens()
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

// client.run('<token>'), Client("<sid>", "<auth token>"): key material given positionally;
// login('user', b'password'): a login's second argument, a password whatever it reads as.
qsizetype Scanner::callArguments(QStringView name, qsizetype j)
{
    const QStringView callee = name.sliced(name.lastIndexOf(u'.') + 1);
    const bool login = callee == u"login";
    if (!(callee == u"run" || login || callee.endsWith(u"client", Qt::CaseInsensitive)))
        return -1;
    qsizetype k = j + 1;
    for (int argument = 0; argument < 4; ++argument) {
        k = skipBlanks(k);
        if ((at(k) == u'b' || at(k) == u'r' || at(k) == u'u') && (at(k + 1) == u'\'' || at(k + 1) == u'"'))
            ++k; // Python's bytes, raw and unicode literals
        const Quote quote = quoteStartingAt(k);
        if (!quote.mark || quote.escapes)
            break;
        bool closed = false;
        const qsizetype b = k + 1;
        const qsizetype e = closingQuote(b, quote, &closed);
        if (!closed)
            break;
        const QStringView content = t.sliced(b, e - b);
        if (content.size() <= 512
            && (readsAsKeyMaterial(content) || (login && argument == 1 && !isPlaceholder(content))))
            add(b, e, false);
        k = skipBlanks(e + 1);
        if (at(k) != u',')
            break;
        ++k;
    }
    return -1;
}

bool Scanner::isJwkPrivateMember(QStringView name)
{
    return name == u"d" || name == u"p" || name == u"q" || name == u"dp" || name == u"dq" || name == u"qi"
        || name == u"k";
}

} // namespace kestrune::SecretScan
