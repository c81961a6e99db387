/*
 * Answers the file manager's D-Bus call on a test's bus by adding the URIs of each call to one
 * list that the test reads back.
 */
#include "support/FakeFileManager.h"

namespace kestrune::test {

bool FakeFileManager::serveOn(QDBusConnection connection)
{
    return connection.registerObject(
               QStringLiteral("/org/freedesktop/FileManager1"), this, QDBusConnection::ExportAllSlots)
        && connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

void FakeFileManager::ShowItems(const QStringList &uris, const QString &startupId)
{
    Q_UNUSED(startupId);
    shown += uris;
}

} // namespace kestrune::test
