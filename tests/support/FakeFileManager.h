#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace kestrune::test {

// Stands in for the desktop's file manager on a test's bus: records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Serves org.freedesktop.FileManager1 on `connection`; false when the name is taken.
    bool serveOn(QDBusConnection connection);

    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId);
};

} // namespace kestrune::test
