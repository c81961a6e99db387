#pragma once

#include <QString>

namespace kestrune::DiagnosticLogger {

// A key the keychain holds: taken out of every record's message from now on, wherever it
// stands, as the secret scrubber takes out the credentials it recognises by their shape.
// Any thread.
void rememberSecret(const QString &value);

} // namespace kestrune::DiagnosticLogger
