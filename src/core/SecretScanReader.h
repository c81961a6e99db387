#pragma once

#include "core/SecretShapes.h"
#include "core/TextBreaks.h"

#include <QList>
#include <QStringView>
#include <array>
#include <utility>

// What every reader of SecretScan::find stands on: the text, the stretches taken out of it, the
// line the field pass is on, and the reading of quotes, values and lines they all share.
namespace kestrune::SecretScan {

using SecretShapes::isEscapingBackslash;
using SecretShapes::Name;
using SecretShapes::Span;

inline bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

inline bool isLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

inline bool allLetters(QStringView text)
{
    for (QChar c : text) {
        if (!isLetter(c))
            return false;
    }
    return !text.isEmpty();
}

inline bool allDigits(QStringView text)
{
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return !text.isEmpty();
}

inline bool isPath(QStringView value)
{
    return value.startsWith(u'/') || value.startsWith(u"~/") || value.startsWith(u"./") || value.startsWith(u"../");
}

inline bool isNetrcKeyword(QStringView word)
{
    return word == u"machine" || word == u"default" || word == u"login" || word == u"password" || word == u"account"
        || word == u"macdef";
}

struct Quote {
    char16_t mark = 0;
    qsizetype escapes = 0; // the backslashes before the mark: how deep in escaped JSON it sits
    qsizetype begin = -1;
};

struct Value {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype after = 0; // past the closing quote
    bool quoted = false;
    bool structured = false; // an object or list: its members speak for themselves
    bool endsLine = false;
};

// What the last scans found, so that a scan starting inside a stretch already read does not
// read it again: this keeps every pass linear on lines of openings without their ends.
struct ScanMemo {
    qsizetype from = -1;
    qsizetype result = -1;
    bool closed = false;
};

// One text's scan, as all its readers share it.
struct ScanState {
    explicit ScanState(QStringView text)
        : t(text)
        , n(text.size())
    {
    }

    QStringView t;
    qsizetype n;
    QList<Span> spans;
    qsizetype lineStart = 0; // where the line the field pass is on starts
    ScanMemo lineEndMemo;
    std::array<ScanMemo, 16> quoteMemo; // by mark and escape depth
    std::array<ScanMemo, 2> tokenMemo; // by query
};

// The base of each kind of reader: the shared state, and the reading of lines, quotes and values
// over it (quotes and values in SecretScanReader.cpp).
class ScanReader {
protected:
    explicit ScanReader(ScanState &state)
        : s(state)
        , t(state.t)
        , n(state.n)
        , lineStart(state.lineStart)
    {
    }

    ScanState &s;
    const QStringView t;
    const qsizetype n;
    const qsizetype &lineStart;

    char16_t at(qsizetype i) const { return i >= 0 && i < n ? t[i].unicode() : 0; }

    void add(qsizetype begin, qsizetype end, bool continues) const
    {
        if (end > begin)
            s.spans.append({begin, end, continues});
    }

    // The length of the line break at i: a real one (CR LF as one), or one the log or JSON
    // escaped ("\n", "\u000a").
    int breakAt(qsizetype i) const
    {
        const QChar c = t[i];
        if (isLineBreak(c))
            return c == u'\r' && at(i + 1) == u'\n' ? 2 : 1;
        if (c != u'\\' || !isEscapingBackslash(t, i))
            return 0;
        if (at(i + 1) == u'n' || at(i + 1) == u'r')
            return 2;
        if (at(i + 1) == u'u' && at(i + 2) == u'0' && at(i + 3) == u'0' && at(i + 4) == u'0'
            && (at(i + 5) == u'a' || at(i + 5) == u'A' || at(i + 5) == u'd' || at(i + 5) == u'D'))
            return 6;
        return 0;
    }

    bool atLineEnd(qsizetype i) const { return i >= n || breakAt(i) > 0; }

    qsizetype lineEnd(qsizetype from) const
    {
        // Every start between a scan's start and the end it found ends at that end.
        ScanMemo &memo = s.lineEndMemo;
        if (memo.from >= 0 && from >= memo.from && from <= memo.result)
            return memo.result;
        const qsizetype start = from;
        while (from < n && !breakAt(from))
            ++from;
        memo = {start, from, true};
        return from;
    }

    qsizetype skipBlanks(qsizetype i) const
    {
        while (i < n && isBlank(t[i]))
            ++i;
        return i;
    }

    // A value standing on its own (a command's argument, a .netrc token), unless it is a
    // place-holder or was taken out before.
    void addValue(qsizetype begin, qsizetype end) const
    {
        if (!SecretShapes::isPlaceholder(t.sliced(begin, end - begin)))
            add(begin, end, false);
    }

    // A run of anything but blanks and breaks, at most `limit` long.
    qsizetype tokenEnd(qsizetype from, qsizetype limit = 512) const
    {
        qsizetype k = from;
        while (k < n && k - from < limit && !isBlank(t[k]) && !breakAt(k))
            ++k;
        return k;
    }

    // A run of anything but blanks and breaks, however long. Each caller's n-th word has a
    // memo of its own: the runs one reader looks at after a start are not forgotten when it
    // looks further, as the next start in the same run would then read it all again.
    qsizetype proseWordEnd(qsizetype from, ScanMemo &memo) const
    {
        if (memo.from >= 0 && from >= memo.from && from <= memo.result)
            return memo.result;
        qsizetype k = from;
        while (k < n && !isBlank(t[k]) && !breakAt(k))
            ++k;
        memo = {from, k, true};
        return k;
    }

    Quote quoteBefore(qsizetype i) const;
    bool quoteAt(qsizetype i, const Quote &quote) const;
    Quote quoteStartingAt(qsizetype i) const;
    // Where a string opened by `quote` closes (the start of its closing sequence), or where its
    // line ends when it does not close on it. A string k levels deep in escaped JSON closes at a
    // mark after 2^k - 1 backslashes; its own escaped quotes carry more.
    qsizetype closingQuote(qsizetype from, const Quote &quote, bool *closed) const;
    bool endsToken(qsizetype k, bool query) const;
    Value readValue(qsizetype from, bool query) const;
    // Where the string of a literal that wraps one starts (b'...', rb"...", Some("...")), or
    // `from` when none starts there.
    qsizetype literalPrefix(qsizetype from) const;
    // The brace that closes a value opened by one before `from`, or -1.
    qsizetype braceEnd(qsizetype from) const;
    std::pair<qsizetype, qsizetype> trimmed(qsizetype b, qsizetype e) const;
};

} // namespace kestrune::SecretScan
