#pragma once

#include <QString>
#include <QStringView>

// The diagnostic log holds one record per line, and its readers (the bug report, the
// diagnostic assistant's prompt) take each line as one record. Outside text reaches log
// messages, so a line break or other control character in a message or category is written
// as an escape: "\n", "\r" and "\t" as those two characters, other C0 controls and DEL as
// "\xHH", C1 controls and the Unicode line and paragraph separators as "\uHHHH". Backslashes
// stay as they are: nothing reads the escapes back, they only keep one record on one line.
namespace kestrune::LogEscaping {

QString escaped(QStringView text);

// The same over UTF-8 bytes, for the crash handler: async-signal-safe (no allocation), writes
// into [out, end) and returns the new end. Bytes that are not valid UTF-8 are written as
// "\xHH", so the log stays valid UTF-8; an escape or a character that would not fit whole is
// left out, with everything after it.
char *appendEscaped(char *out, char *end, const char *text);

} // namespace kestrune::LogEscaping
