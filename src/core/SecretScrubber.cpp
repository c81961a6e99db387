#include "core/SecretScrubber.h"

#include "core/DiagnosticLogSecrets.h"
#include "core/KeychainHelper.h"
#include "core/SecretGuard.h"
#include "core/SecretScan.h"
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

QString SecretScrubber::scrub(QString text) const
{
    return scrubbed(std::move(text), Layers::ReadersAndGuard);
}

QString SecretScrubber::scrubbed(QString text, Layers layers) const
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
        return text;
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
    if (!tails.isEmpty())
        spans = merged(spans + tails);

    const QString redacted = QString::fromUtf16(SecretScrubber::redacted);
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    for (const Span &span : std::as_const(spans)) {
        result += QStringView(text).sliced(from, span.begin - from);
        result += redacted;
        from = span.end;
    }
    result += QStringView(text).sliced(from);
    return result;
}

} // namespace kestrune
