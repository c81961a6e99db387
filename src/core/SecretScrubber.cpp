#include "core/SecretScrubber.h"

#include "core/DiagnosticLogSecrets.h"
#include "core/KeychainHelper.h"
#include "core/SecretGuard.h"
#include "core/SecretScan.h"
#include "core/TerminalText.h"
#include "core/TextBreaks.h"

#include <algorithm>

namespace kestrune {

namespace {

using SecretShapes::Span;

// A wrapped key's next line: a run of key characters alone on it (a log record's "  (file:line)"
// may follow), read as key material by a digit or by mixed case rather than as a word; or a run
// that reads as key material whatever follows it, also indented.
std::optional<Span> wrappedTail(QStringView text, qsizetype end)
{
    const qsizetype n = text.size();
    qsizetype k = end;
    if (k < n && text[k] == u'\\' && k + 1 < n && isLineBreak(text[k + 1]))
        ++k; // a shell's line continuation
    if (k >= n)
        return std::nullopt;
    if (isLineBreak(text[k])) {
        k += text[k] == u'\r' && k + 1 < n && text[k + 1] == u'\n' ? 2 : 1;
    } else if (text[k] == u'\\' && k + 1 < n && (text[k + 1] == u'n' || text[k + 1] == u'r')) {
        k += 2;
        if (text.sliced(k).startsWith(u"\\n"))
            k += 2; // an escaped CR LF
    } else {
        return std::nullopt;
    }
    const qsizetype lineStart = k;
    while (k < n && k - lineStart < 64 && (text[k] == u' ' || text[k] == u'\t'))
        ++k;
    const qsizetype begin = k;
    bool digit = false, upper = false, lower = false;
    while (k < n) {
        const char16_t c = text[k].unicode();
        const bool isUpper = c >= u'A' && c <= u'Z', isLower = c >= u'a' && c <= u'z', isDigit = c >= u'0' && c <= u'9';
        // A JWT's dots too: a terminal wraps its parts anywhere.
        if (!isUpper && !isLower && !isDigit && c != u'+' && c != u'/' && c != u'_' && c != u'-' && c != u'.')
            break;
        digit |= isDigit;
        upper |= isUpper && k > begin;
        lower |= isLower;
        ++k;
    }
    while (k < n && k - begin < 1024 && text[k] == u'=')
        ++k; // base64 padding
    const qsizetype tailEnd = k;
    // A tail of capitals alone is a key's when it is as long as a word seldom is.
    const bool capitals = upper && !lower && !digit && tailEnd - begin >= 16;
    if (tailEnd - begin < 4 || !(digit || (upper && lower) || capitals))
        return std::nullopt;
    if (SecretShapes::readsAsKeyMaterial(text.sliced(begin, tailEnd - begin)))
        return Span {begin, tailEnd, true};
    if (begin > lineStart)
        return std::nullopt; // an indented word of the next line's own
    while (k < n && (text[k] == u' ' || text[k] == u'\t'))
        ++k;
    const bool alone = k >= n || isLineBreak(text[k])
        || (text[k] == u'\\' && k + 1 < n && (text[k + 1] == u'n' || text[k + 1] == u'r' || isLineBreak(text[k + 1])))
        || (k - tailEnd >= 2 && text[k] == u'(');
    if (!alone)
        return std::nullopt;
    return Span {begin, tailEnd, true};
}

// The offset that starts a line of curl's --trace-ascii dump ("006f: "), or -1.
qsizetype traceOffset(QStringView line)
{
    qsizetype k = 0;
    qsizetype offset = 0;
    for (; k < line.size() && k < 8; ++k) {
        const qsizetype digit = QStringView(u"0123456789abcdef").indexOf(line[k]);
        if (digit < 0)
            break;
        offset = offset * 16 + digit;
    }
    return k >= 4 && line.sliced(k).startsWith(u": ") ? offset : -1;
}

// A secret that ends a full line of a --trace-ascii dump goes on at the start of the next
// line's data: the dump cuts what was sent every 64 bytes, a header's value wherever it falls.
std::optional<Span> traceTail(QStringView text, qsizetype end)
{
    constexpr qsizetype width = 0x40;
    const qsizetype n = text.size();
    if (end >= n || !isLineBreak(text[end]))
        return std::nullopt;
    qsizetype start = end;
    while (start > 0 && !isLineBreak(text[start - 1]) && end - start <= width + 16)
        --start;
    const QStringView line = text.sliced(start, end - start);
    const qsizetype offset = traceOffset(line);
    if (offset < 0 || line.size() - line.indexOf(u": ") - 2 != width)
        return std::nullopt;
    const qsizetype next = end + (text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n' ? 2 : 1);
    qsizetype lineEnd = next;
    while (lineEnd < n && lineEnd - next < width + 16 && !isLineBreak(text[lineEnd]))
        ++lineEnd;
    const QStringView following = text.sliced(next, lineEnd - next);
    if (traceOffset(following) != offset + width)
        return std::nullopt;
    const qsizetype b = next + following.indexOf(u": ") + 2;
    qsizetype e = b;
    while (e < lineEnd && text[e] != u' ')
        ++e;
    if (e == b)
        return std::nullopt;
    return Span {b, e, false};
}

// Sorted and joined; a joined stretch continues onto the next line when a stretch that reaches
// its end does (a header's value never does, a provider's key in it may: one wrapped inside a
// header or a quoted value goes on after the break all the same).
QList<Span> merged(QList<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.begin < b.begin; });
    QList<Span> result;
    for (const Span &span : spans) {
        if (!result.isEmpty() && span.begin <= result.last().end) {
            Span &last = result.last();
            if (span.end > last.end)
                last.continues = span.continues;
            else if (span.end == last.end)
                last.continues = last.continues || span.continues;
            last.end = qMax(last.end, span.end);
        } else {
            result.append(span);
        }
    }
    return result;
}

} // namespace

SecretScrubber::SecretScrubber(QStringList secretValues)
{
    for (QString &value : secretValues) {
        value = value.trimmed();
        if (value.size() >= minimumSecretLength && !m_secrets.contains(value))
            m_secrets.append(value);
    }
    std::sort(
        m_secrets.begin(), m_secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

SecretScrubber SecretScrubber::fromKeychain(const QStringList &accounts)
{
    // The keys given out earlier as well: one deleted since may still stand in the log.
    QStringList values = DiagnosticLogger::knownSecrets();
    for (const QString &account : accounts) {
        if (const std::optional<QString> key = KeychainHelper::load(account))
            values.append(*key);
    }
    return SecretScrubber(std::move(values));
}

QList<Span> SecretScrubber::spans(QStringView text, Layers layers) const
{
    QList<Span> spans = SecretScan::find(text);
    // What no reader knows the place of, by its looks: after the readers, so that what they
    // bound by its format goes as they bound it.
    if (layers == Layers::ReadersAndGuard)
        SecretGuard::find(text, spans);
    // The stored keys themselves, whatever their shape: the strongest rule.
    for (const QString &secret : m_secrets) {
        for (qsizetype at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at + secret.size()))
            spans.append({at, at + secret.size(), false});
    }
    if (spans.isEmpty())
        return spans;
    spans = merged(std::move(spans));
    QList<Span> tails;
    for (qsizetype s = 0; s < spans.size(); ++s) {
        Span last = spans[s];
        // A tail that the next stretch holds whole is that stretch's to follow on from: a run of
        // wrapped keys has each of its lines walked once, not once per key above it.
        const Span *next = s + 1 < spans.size() ? &spans[s + 1] : nullptr;
        for (int lines = 0; last.continues && lines < 8; ++lines) {
            const std::optional<Span> tail = wrappedTail(text, last.end);
            if (!tail || (next && tail->begin >= next->begin && tail->end <= next->end))
                break;
            tails.append(*tail);
            last = *tail;
        }
    }
    for (const Span &span : std::as_const(spans)) {
        if (const std::optional<Span> tail = traceTail(text, span.end))
            tails.append(*tail);
    }
    if (!tails.isEmpty())
        spans = merged(spans + tails);
    return spans;
}

QString SecretScrubber::scrub(QString text) const
{
    return scrubbed(std::move(text), Layers::ReadersAndGuard);
}

QString SecretScrubber::scrubbed(QString text, Layers layers) const
{
    const TerminalText::Shown shown = TerminalText::shown(text);
    if (shown.escapes.isEmpty()) {
        // No terminal escapes: the text is read as it stands.
        const QList<Span> found = spans(text, layers);
        return found.isEmpty() ? text : replaced(text, found, {});
    }
    // Read as the terminal shows it; each stretch taken out of the shown text is taken out of
    // the text between the same characters, its escapes kept after the mark so that the colours
    // around it stay as they were.
    QList<Span> found = spans(shown.text, layers);
    for (Span &span : found) {
        span.begin = shown.origin(span.begin);
        span.end = shown.origin(span.end - 1) + 1;
    }
    found += asItStands(text, shown.escapes, layers);
    if (found.isEmpty())
        return text;
    return replaced(text, merged(std::move(found)), shown.escapes);
}

QList<Span> SecretScrubber::asItStands(QStringView text, const QList<Span> &escapes, Layers layers) const
{
    // What looks like an escape may cut a stored key or a token the text holds whole ("\x1b[
    // sk-..." reads " s" as the escape's end): the lines holding escapes are read as they stand
    // too, and the stretches found end at the escapes they meet, which are kept as they are.
    QList<Span> found;
    const auto inside = [&](qsizetype at) -> const Span * {
        const auto after = std::upper_bound(
            escapes.begin(), escapes.end(), at, [](qsizetype value, const Span &escape) { return value < escape.begin; });
        return after == escapes.begin() || (after - 1)->end <= at ? nullptr : &*(after - 1);
    };
    qsizetype lineEnd = -1;
    for (const Span &escape : escapes) {
        if (escape.begin < lineEnd)
            continue; // its line was read
        qsizetype lineBegin = escape.begin;
        while (lineBegin > 0 && !isLineBreak(text[lineBegin - 1]))
            --lineBegin;
        lineEnd = escape.end;
        while (lineEnd < text.size() && !isLineBreak(text[lineEnd]))
            ++lineEnd;
        for (Span span : spans(text.sliced(lineBegin, lineEnd - lineBegin), layers)) {
            span.begin += lineBegin;
            span.end += lineBegin;
            if (const Span *escape = inside(span.begin))
                span.begin = escape->end;
            if (const Span *escape = span.end > span.begin ? inside(span.end - 1) : nullptr)
                span.end = escape->begin;
            if (span.end > span.begin)
                found.append(span);
        }
    }
    // A stored key wherever it stands.
    for (const QString &secret : m_secrets) {
        for (qsizetype at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at + secret.size()))
            found.append({at, at + secret.size(), false});
    }
    return found;
}

QString SecretScrubber::scrubStoredValues(QString text) const
{
    QList<Span> spans;
    for (const QString &secret : m_secrets) {
        for (qsizetype at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at + secret.size()))
            spans.append({at, at + secret.size(), false});
    }
    return spans.isEmpty() ? text : replaced(text, merged(std::move(spans)), {});
}

QString SecretScrubber::replaced(QStringView text, const QList<Span> &spans, const QList<Span> &escapes)
{
    const QString redacted = QString::fromUtf16(SecretScrubber::redacted);
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    qsizetype escape = 0;
    for (const Span &span : spans) {
        result += text.sliced(from, span.begin - from);
        result += redacted;
        while (escape < escapes.size() && escapes[escape].end <= span.begin)
            ++escape;
        for (; escape < escapes.size() && escapes[escape].begin < span.end; ++escape)
            result += text.sliced(escapes[escape].begin, escapes[escape].end - escapes[escape].begin);
        from = span.end;
    }
    result += text.sliced(from);
    return result;
}

} // namespace kestrune
