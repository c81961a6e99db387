#pragma once

#include <QString>

namespace kestrune::Graphemes {

// Lengths, cuts and previews count user-perceived characters (extended grapheme clusters).
qsizetype count(QStringView text);
// The first `n` clusters of `text` (all of it when it has fewer).
QString prefix(const QString &text, qsizetype n);
// The last `n` clusters of `text`.
QString suffix(const QString &text, qsizetype n);
// `text` cut to `n` clusters with `marker` appended when something was cut.
QString truncated(const QString &text, qsizetype n, const QString &marker = QStringLiteral("..."));

} // namespace kestrune::Graphemes
