#pragma once

#include <QDBusConnection>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>

namespace kestrune::FileReveal {

// Opens a folder in the desktop's file manager; true when a program was started.
using FolderOpener = std::function<bool(const QString &folder)>;

// Shows `path` selected in the file manager through the FileManager1 interface on `bus`.
// When no file manager answers (or the call fails), the folder holding `path` (or `path`
// itself when it is a folder) is opened instead. Returns false only when neither worked.
QCoro::Task<bool> reveal(QString path, QDBusConnection bus = QDBusConnection::sessionBus());

// Replaces the fallback opener (xdg-open); an empty function restores it. Tests.
void setFolderOpener(FolderOpener opener);

} // namespace kestrune::FileReveal
