#pragma once

#include "core/SecretShapes.h"

#include <QList>
#include <QString>
#include <QStringView>

// Text as a terminal shows it: the control sequences a colouring tool writes (`grep --color`,
// `bat`, a test runner's colours) left out, whether they stand as the bytes themselves or as a
// log's or JSON's escape of them ("\x1B[31m", "\u001b[0m", "\033[1m"). A name and its value
// that escapes split read as one again.
namespace kestrune::TerminalText {

struct Shown {
    QString text; // what the terminal shows; empty when the original holds no escape
    QList<SecretShapes::Span> escapes; // the sequences left out, in order
    QList<qsizetype> shownAt; // for each escape, where it stood in `text`
    QList<qsizetype> removed; // for each escape, how much of the original was left out before it

    // Where the character at `index` of `text` stands in the original.
    qsizetype origin(qsizetype index) const;
};

Shown shown(QStringView text);

} // namespace kestrune::TerminalText
