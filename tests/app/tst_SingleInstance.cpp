#include "app/SingleInstance.h"
#include "core/DiagnosticLogger.h"
#include "support/MachineOffers.h"
#include "support/ParentHelper.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A later launch in a process of its own, as Kestrune's is: it claims the folder once told to
// go, says what came of it ("running", "handed over", "failed: " and why) and, running, says
// "activated" at each activation.
class Launch {
public:
    explicit Launch(const QString &folder, const QString &fallback = {}, int boundMs = 20000)
    {
        const QStringList mode {QStringLiteral("claim"), folder, fallback, QString::number(boundMs)};
        ParentHelper::start(m_process, mode.join(QLatin1Char('\n')), QUuid::createUuid().toString());
    }
    ~Launch()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Once it waits for the word: two launches told at once claim in the same instant.
    bool waiting() { return nextLine() == "waiting"; }
    void go() { m_process.write("go\n"); }
    // The next line it says; empty once it has ended or the time has run out.
    QByteArray nextLine(int timeoutMs = 30000)
    {
        waitUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, timeoutMs);
        return m_process.readLine().trimmed();
    }
    bool ended(int timeoutMs = 30000)
    {
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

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
        QCOMPARE(first.claim(), SingleInstance::Claim::Running);
        QVERIFY(first.hasChannel());
        struct stat st { };
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));

        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        Launch second(folder);
        QVERIFY(second.waiting());
        second.go();
        QCOMPARE(second.nextLine(), QByteArray("handed over"));
        QVERIFY(second.ended());
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(activations.size(), 1);

        // A peer's line is read and answered, and no more.
        Peer peer(folder);
        QVERIFY(peer.connected());
        peer.socket.write("activate\nand more that is never read");
        QVERIFY(activations.wait(scaledTimeout(5000)));
        QVERIFY(peer.cutOff());
        QCOMPARE(peer.socket.readAll(), QByteArray("activated\n"));
        QCOMPARE(activations.size(), 2);
    }

    // Two launches in the same instant: one runs, the other is answered by it, however the
    // one's lock and listening fall between the other's looks.
    void twoLaunchesTogetherLeaveOneThatHearsTheOther_data()
    {
        QTest::addColumn<QString>("deeper");
        QTest::newRow("a short path") << QString();
        QTest::newRow("a socket path past 107 bytes") << u'/' + QString(110, u'r');
    }
    void twoLaunchesTogetherLeaveOneThatHearsTheOther()
    {
        QFETCH(QString, deeper);
        TestEnvironment env;
        for (int round = 0; round < 20; ++round) {
            const QString folder = env.root() + deeper + QStringLiteral("/round-%1").arg(round);
            Launch one(folder);
            Launch other(folder);
            QVERIFY(one.waiting() && other.waiting());
            one.go();
            other.go();
            const QByteArray said[] = {one.nextLine(), other.nextLine()};
            QVERIFY2((said[0] == "running") != (said[1] == "running"), qPrintable(said[0] + " / " + said[1]));
            const bool oneRuns = said[0] == "running";
            Launch &later = oneRuns ? other : one;
            QCOMPARE(said[oneRuns ? 1 : 0], QByteArray("handed over"));
            QVERIFY(later.ended());
            QCOMPARE(later.process().exitCode(), 0);
            QCOMPARE((oneRuns ? one : other).nextLine(), QByteArray("activated"));
        }
    }

    // A runtime folder so deep that the socket's path passes what a socket's address holds (107
    // bytes): the socket is made in that folder all the same, and later launches reach it.
    void aFolderTooDeepForASocketAddressIsReachedAllTheSame()
    {
        TestEnvironment env;
        const QString folder = env.root() + u'/' + QString(110, u'r') + QStringLiteral("/kestrune");
        QVERIFY(QFile::encodeName(folder + QStringLiteral("/instance.socket")).size() > 107);
        SingleInstance first(folder);
        QCOMPARE(first.claim(), SingleInstance::Claim::Running);
        QVERIFY(first.hasChannel());
        QVERIFY(QFileInfo(folder + QStringLiteral("/instance.socket")).exists());

        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        Launch second(folder);
        QVERIFY(second.waiting());
        second.go();
        QCOMPARE(second.nextLine(), QByteArray("handed over"));
        QCOMPARE(activations.size(), 1);
    }

    // A running instance that takes the line and never answers (its event loop held) has not
    // come forward: the launch says so and fails rather than reporting success.
    void aHandOverThatIsNotAnsweredIsNoHandOver()
    {
        TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/instance");
        SingleInstance first(folder);
        QCOMPARE(first.claim(), SingleInstance::Claim::Running);
        Launch second(folder, QString(), 300);
        QVERIFY(second.waiting());
        second.go();
        // Blocking, as a held event loop would: this process answers nobody meanwhile.
        QVERIFY(second.process().waitForFinished(scaledTimeout(30000)));
        QCOMPARE(second.process().exitCode(), 1);
        const QByteArray said = second.process().readAll();
        QVERIFY2(said.contains("failed: Kestrune cannot start: another Kestrune (process "
                     + QByteArray::number(QCoreApplication::applicationPid()) + ") holds its lock file"),
            said.constData());
        QVERIFY2(said.contains("but has not answered within 0.3 seconds"), said.constData());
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
        QCOMPARE(instance.claim(), SingleInstance::Claim::Running);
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
        QCOMPARE(instance.claim(), SingleInstance::Claim::Running);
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
        QCOMPARE(first.claim(), SingleInstance::Claim::Running);
        QVERIFY(first.hasChannel());
        QCOMPARE(first.folder(), fallback);
        QVERIFY(QFile::exists(fallback + QStringLiteral("/instance.socket")));
        QVERIFY(QDir(folder).isEmpty());

        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        Launch second(folder, fallback);
        QVERIFY(second.waiting());
        second.go();
        QCOMPARE(second.nextLine(), QByteArray("handed over"));
        QCOMPARE(activations.size(), 1);
    }
};

// The later launch: it waits for "go" on its input, claims, says what came of it and, running,
// serves until it is ended.
static int launch()
{
    const QStringList mode = ParentHelper::mode().split(QLatin1Char('\n'));
    SingleInstance instance(mode.value(1), mode.value(2));
    std::cout << "waiting" << std::endl;
    char word[8];
    if (!std::fgets(word, sizeof word, stdin))
        return 2;
    const SingleInstance::Claim claim = instance.claim(std::chrono::milliseconds(mode.value(3).toInt()));
    if (claim == SingleInstance::Claim::Failed) {
        std::cout << "failed: " << qPrintable(instance.failure()) << std::endl;
        return 1;
    }
    if (claim == SingleInstance::Claim::HandedOver) {
        std::cout << "handed over" << std::endl;
        return 0;
    }
    std::cout << "running" << std::endl;
    QObject::connect(&instance, &SingleInstance::activationRequested, [] { std::cout << "activated" << std::endl; });
    return QCoreApplication::exec();
}

KESTRUNE_TEST_MAIN_WITH_HELPER(TestSingleInstance, launch)
#include "tst_SingleInstance.moc"
