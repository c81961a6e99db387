#include "core/SecretScanReader.h"

namespace kestrune::SecretScan {

using namespace SecretShapes;

Quote ScanReader::quoteBefore(qsizetype i) const
{
    const char16_t mark = at(i - 1);
    if (mark != u'"' && mark != u'\'')
        return {};
    qsizetype escapes = 0;
    while (escapes < 64 && at(i - 2 - escapes) == u'\\')
        ++escapes;
    return {mark, escapes, i - 1 - escapes};
}

bool ScanReader::quoteAt(qsizetype i, const Quote &quote) const
{
    for (qsizetype k = 0; k < quote.escapes; ++k) {
        if (at(i + k) != u'\\')
            return false;
    }
    return at(i + quote.escapes) == quote.mark;
}

Quote ScanReader::quoteStartingAt(qsizetype i) const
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
qsizetype ScanReader::closingQuote(qsizetype from, const Quote &quote, bool *closed) const
{
    // A scan started past the last one's start and before what it found, outside a run of
    // backslashes, finds the same: the run count it starts from is the same.
    ScanMemo &memo = s.quoteMemo[(quote.mark == u'"' ? 0 : 8) + qMin<qsizetype>(quote.escapes, 7)];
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

bool ScanReader::endsToken(qsizetype k, bool query) const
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

Value ScanReader::readValue(qsizetype from, bool query) const
{
    Value value;
    value.begin = value.end = value.after = from;
    if (atLineEnd(from))
        return value;
    // Python's bytes and raw literals (b'...', rb"..."), Rust's Some("..."): the string inside.
    if (const qsizetype inner = literalPrefix(from); inner > from) {
        Value value = readValue(inner, query);
        if (value.quoted)
            return value;
    }
    if (const Quote quote = quoteStartingAt(from); quote.mark) {
        bool closed = false;
        value.quoted = true;
        value.begin = from + quote.escapes + 1;
        value.end = closingQuote(value.begin, quote, &closed);
        value.after = closed ? value.end + quote.escapes + 1 : value.end;
        return value;
    }
    if (at(from) == u'{' && at(from - 1) == u'=') {
        // A connection string's value in braces, ; and all (Password={a;b}); "}}" is a brace of
        // the value's own.
        if (const qsizetype close = braceEnd(from + 1); close > from + 1) {
            value.begin = from + 1;
            value.end = close;
            value.after = close + 1;
            value.quoted = true;
            return value;
        }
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
    ScanMemo &memo = s.tokenMemo[query ? 1 : 0];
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

qsizetype ScanReader::literalPrefix(qsizetype from) const
{
    const char16_t c = at(from);
    if (c == u'b' || c == u'r' || c == u'u') {
        qsizetype k = from + 1;
        if ((c == u'b' && at(k) == u'r') || (c == u'r' && at(k) == u'b'))
            ++k;
        return at(k) == u'\'' || at(k) == u'"' ? k : from;
    }
    if (c == u'S' && t.sliced(from).startsWith(u"Some(\""))
        return from + 5;
    return from;
}

qsizetype ScanReader::braceEnd(qsizetype from) const
{
    // What JSON or code opens with a brace starts with a quote, a blank or another brace.
    const char16_t first = at(from);
    if (first == 0 || first == u'"' || first == u'\'' || first == u'{' || first == u'}' || first == u'\\'
        || isBlank(QChar(first)) || breakAt(from))
        return -1;
    for (qsizetype k = from; k < n && k - from < 1024 && !breakAt(k); ++k) {
        const char16_t c = t[k].unicode();
        if (c == u'{' || c == u'"')
            return -1;
        if (c != u'}')
            continue;
        if (at(k + 1) != u'}')
            return k;
        ++k;
    }
    return -1;
}

// Without the blanks and breaks (escaped at any depth) around it.
std::pair<qsizetype, qsizetype> ScanReader::trimmed(qsizetype b, qsizetype e) const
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

} // namespace kestrune::SecretScan
