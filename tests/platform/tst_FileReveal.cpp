/*
 * Checks the two ways FileReveal shows a path: through a file manager on the bus, or, when none
 * answers, by handing a folder to the folder opener. The opener is a process-wide setting replaced
 * here by a lambda that records its calls, so no real window opens.
 */
#include "platform/FileReveal.h"
#include "support/FakeFileManager.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

class TestFileReveal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after failed tests too. The installed lambdas hold references to a test's local list
    // and must not outlive it.
    void cleanup() { FileReveal::setFolderOpener({}); }

    void fileManagerShowsTheItem()
    {
        TestEnvironment env;
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        QDBusConnection server = bus.connect(QStringLiteral("file-manager"));
        FakeFileManager manager;
        QVERIFY(manager.serveOn(server));
        QStringList opened;
        FileReveal::setFolderOpener([&opened](const QString &folder) {
            opened << folder;
            return true;
        });
        // The `#` must be encoded in the URL, or everything after it would read as a fragment.
        const QString file = env.home() + QStringLiteral("/a folder/kestrune #1.log");
        QVERIFY(runTask(FileReveal::reveal(file, bus.connect(QStringLiteral("client")))));
        QCOMPARE(manager.shown, QStringList {QUrl::fromLocalFile(file).toString()});
        QVERIFY(opened.isEmpty());
    }

    void withoutAFileManagerTheFolderOpens()
    {
        TestEnvironment env;
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        QStringList opened;
        FileReveal::setFolderOpener([&opened](const QString &folder) {
            opened << folder;
            return true;
        });
        // Only the folder is made, not `daemon.log`: a missing file still leads to its folder.
        QDir(env.home()).mkpath(QStringLiteral("logs"));
        const QDBusConnection client = bus.connect(QStringLiteral("client"));
        QVERIFY(runTask(FileReveal::reveal(env.home() + QStringLiteral("/logs/daemon.log"), client)));
        QVERIFY(runTask(FileReveal::reveal(env.home() + QStringLiteral("/logs"), client)));
        // A file opens its parent, while a folder opens itself and not the one above it.
        QCOMPARE(opened, (QStringList {env.home() + QStringLiteral("/logs"), env.home() + QStringLiteral("/logs")}));
        FileReveal::setFolderOpener([](const QString &) { return false; });
        // The opener's refusal comes back as the result of reveal().
        QVERIFY(!runTask(FileReveal::reveal(env.home() + QStringLiteral("/logs/daemon.log"), client)));
    }
};

QTEST_GUILESS_MAIN(TestFileReveal)
#include "tst_FileReveal.moc"
