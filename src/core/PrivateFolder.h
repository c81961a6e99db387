#pragma once

#include <QString>

namespace kestrune::PrivateFolder {

// Why `folder` cannot hold what only this user may reach (a lock, a socket, a registry), or
// nothing. `folder` and the folder holding it are made (0700) when missing; otherwise `folder`
// must be a real folder (not a link) of this user that nobody else can enter, and the folder
// holding it this user's and writable by nobody else. Another user could make such a folder in
// a shared temporary folder first, or a link could point it elsewhere: using it would let them
// block, read or impersonate what is kept there. `refused` is set to the folder at fault.
QString fault(const QString &folder, QString *refused = nullptr);

} // namespace kestrune::PrivateFolder
