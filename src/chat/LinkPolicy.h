#pragma once

#include <QUrl>

namespace kestrune::LinkPolicy {

// What a click on a link in an answer does: web and mail addresses open, a local file is
// opened only after the user confirms its path, and every other scheme never opens.
enum class Action { Open, AskFirst, Refuse };

Action actionFor(const QUrl &url);
Action actionFor(const QString &address);

} // namespace kestrune::LinkPolicy
