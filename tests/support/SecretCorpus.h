#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune::test {

// Texts as they reach a bug report: credentials in the shapes their formats document (each
// value made up here), and ordinary log lines, crash stacks and Qt warnings whose every part a
// reader needs.
struct SecretShape {
    QString name;
    QString text;
    QStringList secrets; // none of these may be left in the scrubbed text
    QStringList kept; // each of these must be left as it stands
};

struct OrdinaryText {
    QString name;
    QString text;
    QStringList kept; // empty: the whole text comes back unchanged
};

QList<SecretShape> secretShapes();
// Secrets in real tools' output, a part of secretShapes(): printed alone by the command before
// them, inside base64, alone on a line a header names, and shapes of earlier corpora. Each name
// starts with its kind.
QList<SecretShape> toolOutputs();
QList<OrdinaryText> ordinaryTexts();
// Private keys as a child process prints them, one line of the key per line of its output,
// with a line of the child's own before and after; `secrets` are the key's lines.
QList<SecretShape> printedKeys();
// A child's last lines holding a secret among its progress lines, as a service's or a server's
// last output reaches the log joined into one record; `kept` are lines of the child's own.
QList<SecretShape> lastLinesAmongProgress();

} // namespace kestrune::test
