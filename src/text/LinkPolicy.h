#pragma once

#include <QUrl>

namespace kestrune::LinkPolicy {

// What a click on a link in an answer does: web and mail addresses open, a local file is
// opened only after the user confirms its path, and every other scheme never opens.
enum class Action { Open, AskFirst, Refuse };

Action actionFor(const QUrl &url);
Action actionFor(const QString &address);

// The form in which an address that opens is handed to the desktop: a mail address keeps only
// its recipients, cc, subject and body (a mail program may honour "attach=<path>" and send a
// local file); any other address is returned as it is.
QUrl openableForm(const QUrl &url);

} // namespace kestrune::LinkPolicy
