/*
 * Asks the desktop's file manager over D-Bus to show an item and, if that fails, opens a folder
 * instead. reveal() is a coroutine that waits for the reply without blocking the thread, then
 * falls back to openFolder(), which uses the replaceable opener or xdg-open.
 */
#include "platform/FileReveal.h"

#include "core/DiagnosticLogger.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace kestrune::FileReveal {

namespace {

// A local static, so that it is constructed on first use whichever caller comes first.
FolderOpener &folderOpener()
{
    static FolderOpener opener;
    return opener;
}

// With xdg-open, true means only that the program started, not that a folder appeared.
bool openFolder(const QString &folder)
{
    if (folderOpener())
        return folderOpener()(folder);
    // The folder is one argument of its own: no shell sees it.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

} // namespace

void setFolderOpener(FolderOpener opener)
{
    folderOpener() = std::move(opener);
}

// The parameters are taken by value because the coroutine still needs its state after the caller's
// arguments are gone.
QCoro::Task<bool> reveal(QString path, QDBusConnection bus)
{
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("ShowItems"));
        call << QStringList {QUrl::fromLocalFile(absolute).toString()} << QString();
        // After five seconds without a reply the call ends as an error, which leads to the
        // fallback like any other.
        const QDBusPendingCall pending = bus.asyncCall(call, 5000);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return true;
        DiagnosticLogger::info(QStringLiteral("FileReveal"),
            QStringLiteral("No file manager showed the item (") + reply.errorName() + QStringLiteral("); opening its folder"));
    }
    // A path that does not exist is no folder, so its parent is opened: /home/u/a.txt gives
    // /home/u.
    const QString folder = info.isDir() ? absolute : info.absolutePath();
    co_return openFolder(folder);
}

} // namespace kestrune::FileReveal
