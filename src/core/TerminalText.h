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
    QString text; // what the terminal shows
    // For each character of `text`, where it stands in the original; empty when the original
    // holds no escape, and `text` is then empty too.
    QList<qsizetype> origin;
    QList<SecretShapes::Span> escapes; // the sequences left out, in order
};

Shown shown(QStringView text);

} // namespace kestrune::TerminalText
