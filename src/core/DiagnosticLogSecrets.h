#pragma once

#include <QString>
#include <QStringList>

namespace kestrune::DiagnosticLogger {

// A key the keychain holds: taken out of every record's message from now on, wherever it
// stands, as the secret scrubber takes out the credentials it recognises by their shape.
// Any thread.
void rememberSecret(const QString &value);

// The keys remembered so far.
QStringList knownSecrets();

// `text` without the credentials the log's scrubber finds, with every key known now. A child's
// lines go through here as one block, line breaks and all, before they are joined into one
// record: a private key is seen as a key only whole. Any thread. (The log's readers scrub what
// they return the same way: a record written before the keychain gave out its key still holds
// it in the file.)
QString scrubbed(const QString &text);

// The last `count` lines of a child's output as the text of one record, its lines joined by
// " | " so that the child cannot write lines of its own into the log. Scrubbed as one block
// first, line breaks and all, then each line alone before the join: a line that reads otherwise
// once the block's pass took a secret out of it (a cookie-jar line whose path held a bearer
// token) does not leave its secret to a joined line, where it no longer stands at a line's
// start. Any thread.
QString scrubbedLastLines(const QString &output, qsizetype count);

} // namespace kestrune::DiagnosticLogger
