#pragma once

#include "core/SecretShapes.h"

#include <QString>
#include <QStringList>

namespace kestrune {

// Takes credentials out of a text that leaves the machine (the bug report, the recent errors
// the diagnostic assistant is shown), each replaced with "[redacted]", and leaves the rest of
// every line as it was. It reads the structure of the text (SecretScan): credential fields in
// the formats that reach a log, with each value's extent set by its format, vendor tokens by
// their documented prefixes, private keys as blocks, and key material in prose only where a word
// names it. After the readers a guard (SecretGuard) takes out any word that looks random
// wherever it stands, for the secrets that stand where no reader looks. The keychain's own
// stored values go wherever they stand. A bare token that ends a line takes its wrapped tail on
// the next line with it. A plain value; scrubbing never fails and runs in time linear in the
// text.
class SecretScrubber {
public:
    static constexpr char16_t redacted[] = u"[redacted]";
    // Shorter stored values are left alone: they would match ordinary words.
    static constexpr qsizetype minimumSecretLength = 8;

    explicit SecretScrubber(QStringList secretValues = {});

    // A scrubber over the keys the keychain holds under `accounts` (missing ones are skipped)
    // and every key the keychain gave out before in this process.
    static SecretScrubber fromKeychain(const QStringList &accounts);

    QString scrub(QString text) const;
    // Only the stored values taken out: for text scrubbed by shape before (the log's records),
    // which a second reading in another context would read otherwise.
    QString scrubStoredValues(QString text) const;

    // The readers alone, without the guard that takes out random-looking words wherever they
    // stand: what the guard adds is measured against it.
    enum class Layers { Readers, ReadersAndGuard };
    QString scrubbed(QString text, Layers layers) const;

private:
    // The stretches a text holding terminal escapes (`escapes`) has as it stands, clipped to
    // them: its lines holding escapes read again, and the stored keys.
    QList<SecretShapes::Span> asItStands(
        QStringView text, const QList<SecretShapes::Span> &escapes, Layers layers) const;
    // The stretches to take out of `text`, sorted and joined.
    QList<SecretShapes::Span> spans(QStringView text, Layers layers) const;
    // `text` with each of `spans` replaced by the mark, and the `escapes` inside a span kept
    // after it.
    static QString replaced(
        QStringView text, const QList<SecretShapes::Span> &spans, const QList<SecretShapes::Span> &escapes);

    QStringList m_secrets; // longest first, so that a key containing another goes whole
};

} // namespace kestrune
