#include "app/SingleInstance.h"
#include "core/DiagnosticLogger.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

class TestSingleInstance : public QObject {
    Q_OBJECT

    // A client of the running instance's channel, as another process would be.
    struct Peer {
        QLocalSocket socket;
        explicit Peer(const QString &folder) { socket.connectToServer(folder + QStringLiteral("/instance.socket")); }
        bool connected() { return socket.waitForConnected(5000); }
        bool cutOff()
        {
            return waitUntil([this] { return socket.state() == QLocalSocket::UnconnectedState; });
        }
    };

private Q_SLOTS:
    void secondInstanceFindsTheFirstAndAsksItForward()
    {
        TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/instance");
        SingleInstance first(folder);
        QVERIFY(first.acquire());
        QVERIFY(first.hasChannel());
        struct stat st { };
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));

        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        SingleInstance second(folder);
        QVERIFY(!second.acquire());
        Peer peer(folder);
        QVERIFY(peer.connected());
        peer.socket.write("activate\nand more that is never read");
        QVERIFY(activations.wait(scaledTimeout(5000)));
        QVERIFY(peer.cutOff());
        QCOMPARE(activations.size(), 1);
    }

    // Only the one line is read: a wrong byte ends the connection at once, a peer that sends
    // part of it or nothing is cut off after a second, and nothing it sends is buffered.
    void peersSayTheirLineOrAreCutOff_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("wrong first byte") << QByteArray("x");
        QTest::newRow("wrong later byte") << QByteArray("activatE\n");
        QTest::newRow("endless line without a break") << QByteArray(4 << 20, 'a');
        QTest::newRow("part of the line") << QByteArray("activ");
        QTest::newRow("nothing") << QByteArray();
    }
    void peersSayTheirLineOrAreCutOff()
    {
        QFETCH(QByteArray, sent);
        TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/instance");
        SingleInstance instance(folder);
        QVERIFY(instance.acquire());
        QSignalSpy activations(&instance, &SingleInstance::activationRequested);
        Peer peer(folder);
        QVERIFY(peer.connected());
        peer.socket.write(sent);
        QVERIFY(peer.cutOff());
        QCOMPARE(activations.size(), 0);

        // The channel still serves the next launch.
        Peer next(folder);
        QVERIFY(next.connected());
        next.socket.write("activate\n");
        QVERIFY(activations.wait(scaledTimeout(5000)));
    }

    // A folder that another user made first, or one that others can enter, is not used: the
    // application runs without the channel instead of being kept from starting.
    void runsWithoutTheChannelWhenTheFolderIsNotPrivate_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("refused"); // the folder named in the warning, under the root
        QTest::newRow("fallback folder of another user") << "parent-owner"
                                                         << "shared";
        QTest::newRow("fallback folder open to all") << "parent-1777"
                                                     << "shared";
        QTest::newRow("own folder of another user") << "folder-owner"
                                                    << "shared/kestrune";
        QTest::newRow("own folder readable by others") << "folder-0755"
                                                       << "shared/kestrune";
        QTest::newRow("own folder is a link") << "folder-link"
                                              << "shared/kestrune";
    }
    void runsWithoutTheChannelWhenTheFolderIsNotPrivate()
    {
        QFETCH(QString, setup);
        QFETCH(QString, refused);
        TestEnvironment env;
        const QString parent = env.root() + QStringLiteral("/shared");
        const QString folder = parent + QStringLiteral("/kestrune");
        if (setup.endsWith(QLatin1String("-owner")) && ::getuid() != 0)
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("making a folder of another user needs root"));
        QVERIFY(QDir().mkpath(parent));
        ::chmod(QFile::encodeName(parent).constData(), 0700);
        const auto chownToNobody
            = [](const QString &path) { QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0); };
        if (setup == QLatin1String("parent-owner")) {
            chownToNobody(parent);
        } else if (setup == QLatin1String("parent-1777")) {
            ::chmod(QFile::encodeName(parent).constData(), 01777);
        } else if (setup == QLatin1String("folder-owner")) {
            QVERIFY(QDir().mkdir(folder));
            ::chmod(QFile::encodeName(folder).constData(), 0700);
            chownToNobody(folder);
        } else if (setup == QLatin1String("folder-0755")) {
            QVERIFY(QDir().mkdir(folder));
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        } else if (setup == QLatin1String("folder-link")) {
            QVERIFY(QDir().mkdir(env.root() + QStringLiteral("/elsewhere")));
            QVERIFY(QFile::link(env.root() + QStringLiteral("/elsewhere"), folder));
        }

        SingleInstance instance(folder, QString());
        QVERIFY(instance.acquire());
        QVERIFY(!instance.hasChannel());
        QVERIFY(!QFile::exists(folder + QStringLiteral("/instance.lock")));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/instance.socket")));
        DiagnosticLogger::flush();
        const QStringList lines = DiagnosticLogger::recentLines(5);
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.last().contains(QStringLiteral("[WARN] [App] Running without the single-instance channel: ")
                     + env.root() + u'/' + refused + QStringLiteral(" is not private")),
            qPrintable(lines.last()));
    }

    // No runtime folder, and the one in the temporary folder made by another user: every launch
    // moves to the private folder under the home, so the second still finds the first.
    void launchesMeetInTheHomeFolderWhenTheRuntimeFolderIsNotPrivate()
    {
        if (::getuid() != 0)
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, QStringLiteral("making a folder of another user needs root"));
        TestEnvironment env;
        const QString parent = env.root() + QStringLiteral("/tmp/kestrune-user");
        const QString folder = parent + QStringLiteral("/kestrune");
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        for (const QString &path : {parent, folder})
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        const QString home = env.root() + QStringLiteral("/home/.local/share/Kestrune");
        QVERIFY(QDir().mkpath(home));
        ::chmod(QFile::encodeName(home).constData(), 0755); // readable by others is fine above it
        const QString fallback = home + QStringLiteral("/instance");

        SingleInstance first(folder, fallback);
        QVERIFY(first.acquire());
        QVERIFY(first.hasChannel());
        QCOMPARE(first.folder(), fallback);
        QVERIFY(QFile::exists(fallback + QStringLiteral("/instance.socket")));
        QVERIFY(QDir(folder).isEmpty());

        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        SingleInstance second(folder, fallback);
        QVERIFY(!second.acquire());
        QVERIFY(second.notifyRunning());
        QVERIFY(activations.wait(scaledTimeout(5000)));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
