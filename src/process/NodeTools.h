#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where the Node.js programs (node, npm) are. A desktop session's PATH often lacks a user's
// own Node install, so the usual install folders are searched after it.
namespace kestrune::NodeTools {

// The folders searched, in order: those of PATH, Debian's /usr/bin, /usr/local/bin, then the
// bin folder of nvm's default version (~/.nvm/versions/node/<alias>/bin).
QStringList searchFolders();

// The first executable file named `name` in `folders`; nothing when there is none.
std::optional<QString> find(const QString &name, const QStringList &folders = searchFolders());

// nvm's default version alias (~/.nvm/alias/default, trimmed); empty when unreadable.
QString nvmDefaultVersion();

} // namespace kestrune::NodeTools
