#pragma once

#include "core/KestruneError.h"

#include <QString>
#include <QStringList>

namespace kestrune {

// A failed change of the login entry; what() says why, for the user.
class AutostartError : public KestruneError {
public:
    using KestruneError::KestruneError;
};

// Starting Kestrune at login: the XDG autostart entry $XDG_CONFIG_HOME/autostart/kestrune.desktop
// that desktop sessions run when the user logs in. Main thread.
namespace Autostart {

enum class Status {
    Enabled, // the entry exists and the session runs it
    Disabled, // the entry exists but says Hidden=true or X-GNOME-Autostart-enabled=false
    NotRegistered, // no entry
};

QString entryPath();
Status status();
inline bool isEnabled()
{
    return status() == Status::Enabled;
}

// Writes the entry atomically, starting `executable` (this program when empty). Throws
// AutostartError when the folder or the file cannot be written.
void enable(const QString &executable = {});
// Removes the entry; nothing to do when there is none. Throws AutostartError when it stays.
void disable();

// The entry's text for `executable`.
QByteArray entryText(const QString &executable);
// One argument of an Exec line, quoted as the Desktop Entry rules ask when it needs it
// (before the value's own escaping, which entryText() adds).
QString quoteArgument(const QString &argument);
// The arguments of an Exec value as it stands in the file: the value's escapes undone, then
// split at blanks outside quotes. Field codes are left as they are.
QStringList splitExec(const QString &value);

} // namespace Autostart
} // namespace kestrune
