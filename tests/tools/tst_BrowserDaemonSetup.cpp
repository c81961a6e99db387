// The browser daemon's set-up with the real npm: the shipped project from daemon/ (its pinned
// packages come from the npm registry), and a small project whose build step passes, fails or
// hangs as the test asks.

#include "core/AppConstants.h"
#include "core/Delay.h"
#include "core/UserSettings.h"
#include "process/NodeTools.h"
#include "support/ChildProcessProbe.h"
#include "support/TestEnvironment.h"
#include "tools/BrowserDaemonSetup.h"
#include "tools/BrowserServicesController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using ChildProcessProbe::unusedLoopbackPort;
using namespace std::chrono_literals;

namespace {

const QString shippedDaemon = QStringLiteral(KESTRUNE_SOURCE_DIR "/daemon");
const QString fixtureProject = QStringLiteral(KESTRUNE_TEST_DATA_DIR "/daemon_setup");
const QString ellipsis = QStringLiteral("\u2026");
// The set-up logs a step's label as a line of its own when the step begins. The tests find steps
// by comparing whole lines, so these texts must match to the character, including the single
// ellipsis character.
const QString installLabel = QStringLiteral("Installing dependencies") + ellipsis;
const QString buildLabel = QStringLiteral("Building browser daemon") + ellipsis;
const QString chromiumLabel = QStringLiteral("Checking Chromium") + ellipsis;

// Every line after `label`.
QStringList linesAfter(const QStringList &log, const QString &label)
{
    // A label that was never logged gives an empty list, and so does a label that is the last
    // line.
    const qsizetype at = log.indexOf(label);
    return at < 0 ? QStringList() : log.mid(at + 1);
}

// The build step's process id, which it prints first.
qint64 buildPid(const QStringList &log)
{
    const QStringList found = log.filter(QStringLiteral("building pid="));
    // From "building pid=4321" the part after the equals sign gives 4321. With no such line the
    // result is 0, which callers must not take for a process.
    return found.isEmpty() ? 0 : found.first().section(QLatin1Char('='), 1).toLongLong();
}

// The child copies the project and kills itself at the given step of the copy.
constexpr char kChild[] = "--copy-and-stop";

// Every file of a tree (node_modules aside) with its bytes, by path inside the tree.
QMap<QString, QByteArray> treeFiles(const QString &root)
{
    // Keyed by path and kept sorted, so two trees compare equal whatever order their folders are
    // read in. Only files are recorded: an empty folder makes no difference.
    QMap<QString, QByteArray> files;
    // Hidden files are included, so a stray dot file in a copy shows up as a difference.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString inside = QDir(root).relativeFilePath(path);
        // Any folder of that name on the path counts, at whatever depth. Installed packages come
        // from npm and not from the copy, so they would spoil the comparison.
        if (inside.split(QLatin1Char('/')).contains(QLatin1String("node_modules")))
            continue;
        QFile file(path);
        files.insert(inside, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

// The fixture's files, as a whole copy holds them.
QMap<QString, QByteArray> wholeCopy()
{
    QMap<QString, QByteArray> files = treeFiles(fixtureProject);
    // A whole copy is the project plus one mark file. Its text must equal what copyProject writes,
    // byte for byte.
    files.insert(BrowserDaemonSetup::copyMarkName(), "Copied whole by Kestrune.\n");
    return files;
}

// How a copy made before copies were marked was cut short by a kill: a file never copied, or a
// file that holds only its first bytes. One kind at a time, so that each is told on its own.
enum class CutShort { FileMissing, FileCutShort };

// Builds the damaged tree file by file and leaves out the mark. A failed check in here returns
// only from this helper; the calling test goes on, although Qt Test has recorded the failure.
void makeCutShortCopy(const QString &project, CutShort damage)
{
    // This is the only path of folders made, so a fixture file in any other folder would fail to
    // open below.
    QVERIFY(QDir().mkpath(project + QStringLiteral("/browser-daemon/dist")));
    const QMap<QString, QByteArray> files = treeFiles(fixtureProject);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (damage == CutShort::FileMissing && it.key() == QLatin1String("package.json"))
            continue;
        QFile file(project + QLatin1Char('/') + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (damage == CutShort::FileCutShort && it.key() == QLatin1String("browser-daemon/build.js")) {
            // With more than two bytes, half is neither nothing nor everything: 3 bytes give 1,
            // and 10 give 5.
            QVERIFY(it.value().size() > 2);
            file.write(it.value().left(it.value().size() / 2));
        } else {
            file.write(it.value());
        }
    }
}

// The script does nothing; its execute permission is what sets it apart from the plain file that
// findsNodeToolsInOrder expects to be passed over.
void makeExecutable(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

} // namespace

// Each test gets its own environment and project path from init, so the tests do not depend on
// their order. They run a set-up through BrowserServicesController and then compare its log, its
// state and the files on disk. KESTRUNE_TEST_BUILD steers the fixture's build, which inherits it
// through npm: unset it passes, "fail" makes it fail and "hang" makes it wait without end. Tests
// that start a daemon must also stop it.
class TestBrowserDaemonSetup : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // The path is only chosen, not created: whether the folder exists, and what it holds, decides
    // whether the set-up copies the project.
    QString m_project;

    BrowserServicesController::Config config(const QString &shipped = fixtureProject)
    {
        // Ports that are free at the time of the call keep the services away from any that already
        // run on this machine.
        BrowserServicesController::Config config
            = BrowserServicesController::Config::onPorts(unusedLoopbackPort(), unusedLoopbackPort());
        config.setup.shippedProject = shipped;
        return config;
    }

    // Returns when the set-up has ended, whether it succeeded or not. A failed step is not thrown,
    // so callers must look at setupFailed() themselves.
    void runToEnd(BrowserServicesController &controller, int timeoutMs = 60000)
    {
        runTask(controller.runSetup(), timeoutMs);
        QVERIFY(!controller.setupRunning());
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_project = m_env->root() + QStringLiteral("/projects/Browser");
        // This setting is how the project path reaches the controller, as config() passes only the
        // project to copy from. It has to be written before a controller is made.
        UserSettings::instance().setValue(QStringLiteral("browserProjectDir"), m_project);
        // A value left in the environment would change how the build ends in tests that expect it
        // to pass.
        qunsetenv("KESTRUNE_TEST_BUILD");
        Delay::setScale(1.0);
    }

    void cleanup()
    {
        // Runs after a failed test too, when the test returned before it could clear the variable
        // itself.
        qunsetenv("KESTRUNE_TEST_BUILD");
        m_env.reset();
    }

    void setsUpTheShippedDaemonWithTheRealNpm()
    {
        BrowserServicesController controller(config(shippedDaemon));
        // Nothing has been copied or built yet, so the project is not ready.
        QVERIFY(!controller.setupStatus());
        QSignalSpy logChanges(&controller, &BrowserServicesController::setupLogChanged);

        // The set-up begins with the call itself, before anything waits for the task, so it
        // already counts as running on the next line. The task is kept and waited for further
        // down.
        auto setup = controller.runSetup();
        QVERIFY(controller.setupRunning());
        // A second request while one runs changes nothing.
        const QStringList before = controller.setupLog();
        const int changesBefore = logChanges.count();
        // This second task ends at once while the first is still at work. Equal logs and an equal
        // signal count show that it neither cleared the log nor wrote to it.
        runTask(controller.runSetup());
        QCOMPARE(controller.setupLog(), before);
        QCOMPARE(logChanges.count(), changesBefore);

        // The packages are downloaded, so the limit is long. It still lies under the five minutes
        // that Qt Test allows a test function by default.
        runTask(std::move(setup), 280000);
        const QStringList log = controller.setupLog();
        QVERIFY2(!controller.setupFailed(), qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY(!controller.setupRunning());
        QCOMPARE(log.first(), BrowserDaemonSetup::copyLabel());
        QCOMPARE(log.last(), QStringLiteral("Setup complete! Starting browser daemon") + ellipsis);
        const qsizetype install = log.indexOf(installLabel);
        const qsizetype build = log.indexOf(buildLabel);
        const qsizetype chromium = log.indexOf(chromiumLabel);
        // The install label at index 1 directly follows the copy label at 0, so a successful copy
        // logs nothing of its own.
        QVERIFY(install == 1 && install < build && build < chromium);
        // npm's own lines as they came: what it added, the build script it ran.
        QVERIFY2(!log.mid(install + 1, build - install - 1).filter(QStringLiteral("added")).isEmpty(),
            qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY(!log.mid(build + 1, chromium - build - 1).filter(QStringLiteral("node --check")).isEmpty());
        // A line that begins with the name and a digit is the browser's own version output; the
        // step's label begins with another word and cannot match.
        QVERIFY(!log.mid(chromium + 1).filter(QRegularExpression(QStringLiteral("^Chromium \\d"))).isEmpty());
        QVERIFY(!log.contains(QString()));

        // The copy left the shipped folder's installed packages behind; npm ci made its own.
        QVERIFY(QFile::exists(m_project + QStringLiteral("/package-lock.json")));
        QVERIFY(QFile::exists(m_project + QStringLiteral("/node_modules/playwright-core/package.json")));
        QVERIFY(controller.setupStatus());

        NodeService *daemon = controller.daemon();
        // Starting the process does not make it "running"; that takes a health check that finds
        // the daemon answering.
        QCOMPARE(daemon->statusText(), QStringLiteral("starting\u2026"));
        // The daemon's process id also serves as the id of its process group. It is read before
        // stop(), while the process is still held.
        const qint64 group = daemon->processId();
        // Each round sends a health check of its own and then reads the status, until the daemon
        // answers or 20 seconds have passed.
        QVERIFY(waitUntil(
            [&] {
                runTask(daemon->checkHealth());
                return daemon->statusText() == QStringLiteral("running");
            },
            20000));
        daemon->stop();
        // stop() does not wait for the end, so the test does, and for the whole group rather than
        // the node process alone.
        QVERIFY(waitUntil([&] { return !ChildProcessProbe::groupIsAlive(group); }, 20000));
    }

    void failingStepStopsTheSetup()
    {
        qputenv("KESTRUNE_TEST_BUILD", "fail");
        BrowserServicesController controller(config());
        runToEnd(controller);
        const QStringList log = controller.setupLog();
        QVERIFY(controller.setupFailed());
        // Copying and installing succeed first, so the failure belongs to the build alone.
        QCOMPARE(log.mid(0, 2), (QStringList {BrowserDaemonSetup::copyLabel(), installLabel}));
        QCOMPARE(log.last(), QStringLiteral("Failed at: ") + buildLabel);
        // A failed step ends the sequence: the label of the next one is never logged.
        QVERIFY(!log.contains(chromiumLabel));

        // Every non-blank line of both streams, in order; blank lines dropped, a CR LF's CR too.
        const QStringList output = linesAfter(log, buildLabel);
        const QStringList expected {QStringLiteral("first line"), QStringLiteral("second line"),
            QStringLiteral("third line"), QStringLiteral("a warning on standard error"),
            QStringLiteral("a line without end"), QStringLiteral("build broke")};
        // Above 0 and not merely found, because other output, such as the build's process id,
        // comes before this line.
        qsizetype from = output.indexOf(expected.first());
        QVERIFY2(from > 0, qPrintable(log.join(QLatin1Char('\n'))));
        // The six lines must stand together and in this order, so a line lost, repeated or put
        // between them fails the comparison.
        QCOMPARE(output.mid(from, expected.size()), expected);
        for (const QString &line : log)
            QVERIFY(!line.trimmed().isEmpty());

        // The daemon is not started; the project was copied all the same.
        QVERIFY(!controller.daemon()->hasProcess());
        QCOMPARE(controller.daemon()->statusText(), QStringLiteral("stopped"));
        QVERIFY(QFile::exists(m_project + QStringLiteral("/browser-daemon/build.js")));
    }

    void passingStepsStartTheDaemonAndAKeptProjectIsNotCopied()
    {
        // A project folder that holds something is the user's: used as it is.
        QVERIFY(QDir().mkpath(m_project));
        // Made directly and not by a set-up, so the folder already holds a whole, marked copy when
        // the controller first sees it.
        QVERIFY(BrowserDaemonSetup::copyProject(fixtureProject, m_project, nullptr));
        BrowserServicesController controller(config());
        runToEnd(controller);
        const QStringList log = controller.setupLog();
        QVERIFY2(!controller.setupFailed(), qPrintable(log.join(QLatin1Char('\n'))));
        // The log opens with the install step, which shows that copying was skipped.
        QCOMPARE(log.first(), installLabel);
        QVERIFY(log.contains(QStringLiteral("built")));
        QVERIFY(controller.setupStatus());
        QCOMPARE(controller.daemon()->statusText(), QStringLiteral("starting\u2026"));
        const qint64 group = controller.daemon()->processId();

        // Set up again while the daemon runs: the held child is left alone.
        runToEnd(controller);
        QVERIFY(!controller.setupFailed());
        // The same process id after a second set-up shows that the daemon was neither restarted
        // nor replaced.
        QCOMPARE(controller.daemon()->processId(), group);
        controller.daemon()->stop();
        QVERIFY(waitUntil([&] { return !ChildProcessProbe::groupIsAlive(group); }, 20000));
    }

    // A copy killed at any of its steps (a file copied, the mark written, an earlier tree moved
    // aside, the copy renamed into place), into nothing or over a copy cut short: the folder
    // holds a whole copy or none, and the next set-up leaves a whole one and nothing beside it.
    void aCopyKilledAtAnyStepIsWholeAfterTheNextSetUp_data()
    {
        QTest::addColumn<bool>("overCutShort");
        QTest::addColumn<int>("step");
        // Each file is one step, and so are the mark and the final rename. Replacing an earlier
        // tree adds the move aside. A project of 4 files would thus give steps 1 to 6 into nothing
        // and 1 to 7 over a damaged copy.
        const int files = int(treeFiles(fixtureProject).size());
        for (int step = 1; step <= files + 2; ++step)
            QTest::addRow("into nothing, killed at step %d", step) << false << step;
        for (int step = 1; step <= files + 3; ++step)
            QTest::addRow("over a copy cut short, killed at step %d", step) << true << step;
    }
    void aCopyKilledAtAnyStepIsWholeAfterTheNextSetUp()
    {
        QFETCH(bool, overCutShort);
        QFETCH(int, step);
        if (overCutShort)
            makeCutShortCopy(m_project, CutShort::FileCutShort);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The test program starts itself again with four arguments, which main recognises; the
        // kill then ends only this child.
        child.start(QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(kChild), QString::number(step), fixtureProject, m_project});
        QVERIFY(child.waitForFinished(scaledTimeout(60000)));
        // A child that never reaches the given step exits normally with 1, so this check also
        // catches a step count that no longer fits the copy.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const BrowserDaemonSetup::ProjectState left = BrowserDaemonSetup::projectState(fixtureProject, m_project);
        // Own would mean that the set-up takes the remains for the user's project and uses them as
        // they are, without ever repairing them.
        QVERIFY(left != BrowserDaemonSetup::ProjectState::Own);
        if (left == BrowserDaemonSetup::ProjectState::Whole)
            QCOMPARE(treeFiles(m_project), wholeCopy());

        // The next set-up, which ends at its build here.
        qputenv("KESTRUNE_TEST_BUILD", "fail");
        BrowserServicesController controller(config());
        runToEnd(controller);
        // The install label appears only once the copy step is over.
        QVERIFY(controller.setupLog().contains(installLabel));
        QCOMPARE(treeFiles(m_project), wholeCopy());
        // The parent folder may hold nothing but the project. Hidden entries are listed as well,
        // because a temporary copy has a name that begins with a dot.
        QCOMPARE(QDir(QFileInfo(m_project).absolutePath())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList {QStringLiteral("Browser")});
    }

    // A tree found without the mark of a whole copy: a copy cut short is made again, whole; a
    // copy from before copies were marked, or a project of the user's own, is used as it is.
    // What a killed copy left beside it goes, without following a link out of it.
    void aTreeWithoutTheMarkIsCopiedOnlyWhenCutShort_data()
    {
        QTest::addColumn<QString>("kind");
        // Tells whether the set-up should replace the tree; otherwise every file must stay as it
        // was.
        QTest::addColumn<bool>("copied");
        QTest::newRow("a copy that lacks a file") << "lacks a file" << true;
        QTest::newRow("a copy whose file holds its first bytes") << "file cut short" << true;
        QTest::newRow("a whole copy from before marks") << "whole" << false;
        QTest::newRow("the user's own project") << "own" << false;
    }
    void aTreeWithoutTheMarkIsCopiedOnlyWhenCutShort()
    {
        QFETCH(QString, kind);
        QFETCH(bool, copied);
        QVERIFY(BrowserDaemonSetup::copyProject(fixtureProject, m_project, nullptr));
        // Without its mark, this is the "whole" case as it stands; the branches below reshape the
        // tree for the others.
        QVERIFY(QFile::remove(m_project + QLatin1Char('/') + BrowserDaemonSetup::copyMarkName()));
        if (kind == QLatin1String("lacks a file") || kind == QLatin1String("file cut short")) {
            QVERIFY(QDir(m_project).removeRecursively());
            makeCutShortCopy(m_project,
                kind == QLatin1String("lacks a file") ? CutShort::FileMissing : CutShort::FileCutShort);
        } else if (kind == QLatin1String("own")) {
            QFile own(m_project + QStringLiteral("/browser-daemon/dist/index.js"));
            // Appending makes the file longer than the shipped one, so it cannot pass for a file
            // that holds only its first bytes.
            QVERIFY(own.open(QIODevice::Append));
            own.write("// mine\n");
        }
        // Taken after the tree has its final shape, as the state that an uncopied project must
        // still have at the end.
        const QMap<QString, QByteArray> before = treeFiles(m_project);
        // A killed copy's leftover, holding a link to a file outside.
        const QString outside = m_env->root() + QStringLiteral("/outside.txt");
        QFile outsideFile(outside);
        QVERIFY(outsideFile.open(QIODevice::WriteOnly));
        outsideFile.write("keep");
        outsideFile.close();
        // The name follows the pattern of a temporary copy for a project called Browser, so the
        // set-up should see it as a leftover and remove it.
        const QString leftover = QFileInfo(m_project).absolutePath() + QStringLiteral("/.Browser.kestrune-copy-x1y2z3");
        QVERIFY(QDir().mkpath(leftover + QStringLiteral("/browser-daemon")));
        // The link stands where a copied file would be, so writing or deleting through it would
        // harm the file outside.
        QVERIFY(QFile::link(outside, leftover + QStringLiteral("/browser-daemon/build.js")));
        // This link leads up to the folder that holds the whole test environment; a removal that
        // followed it would take the project along.
        QVERIFY(QFile::link(m_env->root(), leftover + QStringLiteral("/up")));

        BrowserServicesController controller(config());
        runToEnd(controller);
        const QStringList log = controller.setupLog();
        QVERIFY2(!controller.setupFailed(), qPrintable(log.join(QLatin1Char('\n'))));
        // The first line tells the two outcomes apart: the copy label when the tree was replaced,
        // the install label when it was kept.
        QCOMPARE(log.first(), copied ? BrowserDaemonSetup::copyLabel() : installLabel);
        QCOMPARE(treeFiles(m_project), copied ? wholeCopy() : before);
        QVERIFY(!QFileInfo::exists(leftover));
        QFile kept(outside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The contents are compared too, as a write through the link would leave the file in place
        // but changed.
        QCOMPARE(kept.readAll(), QByteArray("keep"));
        const qint64 group = controller.daemon()->processId();
        controller.daemon()->stop();
        QVERIFY(waitUntil([&] { return !ChildProcessProbe::groupIsAlive(group); }, 20000));
    }

    void stepTimesOut()
    {
        qputenv("KESTRUNE_TEST_BUILD", "hang");
        BrowserServicesController::Config setupConfig = config();
        // Long enough for npm and node to start and print on a machine loaded ten times over.
        setupConfig.setup.stepTimeout = 15s;
        BrowserServicesController controller(setupConfig);
        runToEnd(controller);
        const QStringList log = controller.setupLog();
        QVERIFY(controller.setupFailed());
        // Shows that the build itself was reached and hung, and that the time did not run out
        // while npm was starting.
        QVERIFY(log.contains(QStringLiteral("waiting")));
        // The reason comes first and the failed step last. The 15 is the step limit set above.
        QCOMPARE(log.mid(log.size() - 2),
            (QStringList {QStringLiteral("Timed out after 15 seconds"), QStringLiteral("Failed at: ") + buildLabel}));
        // The hanging build and everything npm started are gone.
        const qint64 pid = buildPid(log);
        // Guards the next check, since 0 means that no process id was logged.
        QVERIFY(pid > 0);
        // The build is started by npm, so ending npm alone could leave it running; this looks at
        // the build's own process.
        QVERIFY(waitUntil([&] { return !ChildProcessProbe::isAlive(pid); }));
        QVERIFY(!controller.daemon()->hasProcess());
    }

    void cancelEndsTheRunningStep()
    {
        qputenv("KESTRUNE_TEST_BUILD", "hang");
        BrowserServicesController controller(config());
        auto setup = controller.runSetup();
        // Cancelling only after this line makes sure that a step is really running and has a
        // process to end.
        QVERIFY(waitUntil([&] { return controller.setupLog().contains(QStringLiteral("waiting")); }, 60000));
        const qint64 pid = buildPid(controller.setupLog());
        // Alive now, so its disappearance below is the work of the cancel.
        QVERIFY(ChildProcessProbe::isAlive(pid));

        controller.cancelSetup();
        // The cancel does not finish the set-up by itself: its task still has to run to its end.
        runTask(std::move(setup), 20000);
        QVERIFY(!controller.setupRunning());
        QVERIFY(controller.setupFailed());
        // A cancelled set-up counts as failed, but its log ends with this line and names no failed
        // step.
        QCOMPARE(controller.setupLog().last(), QStringLiteral("Setup cancelled"));
        QVERIFY(waitUntil([&] { return !ChildProcessProbe::isAlive(pid); }));
        QVERIFY(!controller.daemon()->hasProcess());

        // A later set-up starts afresh.
        qunsetenv("KESTRUNE_TEST_BUILD");
        // The same controller is used again, so this also shows that the old log and the failed
        // state are cleared.
        runToEnd(controller);
        QVERIFY(!controller.setupFailed());
        QVERIFY(!controller.setupLog().contains(QStringLiteral("Setup cancelled")));
        controller.daemon()->stop();
    }

    void missingNodeFailsAtOnce()
    {
        BrowserServicesController::Config setupConfig = config();
        // Only an empty folder is searched, so a node installed on this machine is not found.
        setupConfig.setup.nodeFolders = QStringList {m_env->root()};
        BrowserServicesController controller(setupConfig);
        runToEnd(controller, 5000);
        // The message is the entire log, without even the copy label: node is looked for before
        // any step begins, which is why no project folder appears either.
        QCOMPARE(controller.setupLog(),
            QStringList {QStringLiteral(
                "Node.js not found. Install it from https://nodejs.org or via: sudo apt install nodejs npm")});
        QVERIFY(controller.setupFailed());
        QVERIFY(!QFile::exists(m_project));
    }

    void missingChromiumFailsItsStep()
    {
        BrowserServicesController::Config setupConfig = config();
        // Nothing exists at this path, so an installed Chromium does not count.
        setupConfig.setup.chromiumPath = m_env->root() + QStringLiteral("/no/chromium");
        BrowserServicesController controller(setupConfig);
        runToEnd(controller);
        const QStringList log = controller.setupLog();
        QVERIFY(controller.setupFailed());
        // The last three lines are the step's label, the reason and the failed step, so installing
        // and building had passed before.
        QCOMPARE(log.mid(log.size() - 3),
            (QStringList {chromiumLabel,
                QStringLiteral("Chromium not found at ") + setupConfig.setup.chromiumPath
                    + QStringLiteral(". Install it via: sudo apt install chromium"),
                QStringLiteral("Failed at: ") + chromiumLabel}));
        QVERIFY(!controller.daemon()->hasProcess());
        // Packages and build are in place by now, yet the project is not ready without the
        // browser.
        QVERIFY(!controller.setupStatus());
    }

    void folderWithoutProjectFailsInstall()
    {
        QVERIFY(QDir().mkpath(m_project));
        // One file is enough to make the folder the user's own. Nothing is copied into it, and npm
        // then finds no project to install.
        QFile notes(m_project + QStringLiteral("/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("mine");
        notes.close();
        BrowserServicesController controller(config());
        runToEnd(controller);
        QVERIFY(controller.setupFailed());
        QCOMPARE(controller.setupLog().first(), installLabel);
        QCOMPARE(controller.setupLog().last(), QStringLiteral("Failed at: ") + installLabel);
        // The failed set-up must neither add files to the user's folder nor remove any.
        QCOMPARE(QDir(m_project).entryList(QDir::Files), QStringList {QStringLiteral("notes.txt")});
    }

    void readiness_data()
    {
        QTest::addColumn<bool>("dependencies");
        QTest::addColumn<bool>("built");
        QTest::addColumn<bool>("chromium");
        QTest::addColumn<bool>("ready");
        // One row has everything and each other row lacks a single part, so every part is shown to
        // be needed.
        QTest::newRow("all present") << true << true << true << true;
        QTest::newRow("no node_modules") << false << true << true << false;
        QTest::newRow("not built") << true << false << true << false;
        QTest::newRow("no chromium") << true << true << false << false;
    }

    void readiness()
    {
        QFETCH(bool, dependencies);
        QFETCH(bool, built);
        QFETCH(bool, chromium);
        QFETCH(bool, ready);
        // The folder alone is enough, even when it is empty: readiness does not look at which
        // packages are in it.
        if (dependencies)
            QVERIFY(QDir().mkpath(m_project + QStringLiteral("/node_modules")));
        if (built) {
            QVERIFY(QDir().mkpath(m_project + QStringLiteral("/browser-daemon/dist")));
            QFile index(m_project + QStringLiteral("/browser-daemon/dist/index.js"));
            // Opening for writing creates the file, and an empty one already counts as built.
            QVERIFY(index.open(QIODevice::WriteOnly));
        }
        BrowserServicesController::Config setupConfig = config();
        // Points into the test's own folder, so the result does not depend on a Chromium installed
        // on this machine.
        setupConfig.setup.chromiumPath = m_env->root() + QStringLiteral("/chromium");
        if (chromium)
            makeExecutable(setupConfig.setup.chromiumPath);
        BrowserServicesController controller(setupConfig);
        QCOMPARE(controller.setupStatus(), ready);
    }

    void findsNodeToolsInOrder()
    {
        const QString first = m_env->root() + QStringLiteral("/first");
        const QString second = m_env->root() + QStringLiteral("/second");
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        makeExecutable(second + QStringLiteral("/npm"));
        // The first folder exists but lacks npm, so the search has to go on to the second.
        QCOMPARE(NodeTools::find(QStringLiteral("npm"), {first, second}), std::optional<QString>(second + "/npm"));
        makeExecutable(first + QStringLiteral("/npm"));
        // With npm in both, the earlier folder wins.
        QCOMPARE(NodeTools::find(QStringLiteral("npm"), {first, second}), std::optional<QString>(first + "/npm"));
        QCOMPARE(NodeTools::find(QStringLiteral("npx"), {first, second}), std::nullopt);
        // A file that cannot be run is no tool.
        QFile plain(second + QStringLiteral("/node"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The file exists in the second folder, but without execute permission it is passed over
        // and nothing is found.
        QCOMPARE(NodeTools::find(QStringLiteral("node"), {first, second}), std::nullopt);
    }

    void nvmDefaultFolderIsSearched()
    {
        const QString aliasFile = m_env->home() + QStringLiteral("/.nvm/alias/default");
        QVERIFY(QDir().mkpath(QFileInfo(aliasFile).absolutePath()));
        // With no alias file there is no default version, and the result is an empty string, not
        // an error.
        QCOMPARE(NodeTools::nvmDefaultVersion(), QString());
        QFile alias(aliasFile);
        QVERIFY(alias.open(QIODevice::WriteOnly));
        alias.write("  v20.11.1\n");
        alias.close();
        // The spaces before the version and the line end after it are removed, as they would
        // otherwise end up in the folder's path.
        QCOMPARE(NodeTools::nvmDefaultVersion(), QStringLiteral("v20.11.1"));
        // The nvm folder is searched last, so a tool found in any folder before it is preferred.
        QCOMPARE(NodeTools::searchFolders().last(), m_env->home() + QStringLiteral("/.nvm/versions/node/v20.11.1/bin"));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Five arguments are the program, the flag, the step, the project to copy and its destination.
    // This is decided before Qt Test runs, which would not know the flag.
    if (argc == 5 && qstrcmp(argv[1], kChild) == 0) {
        BrowserDaemonSetup::setStopAtStepForTesting(QByteArray(argv[2]).toInt());
        QString error;
        if (!BrowserDaemonSetup::copyProject(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), &error))
            std::fputs(qPrintable(error), stderr);
        return 1; // not stopped
    }
    TestBrowserDaemonSetup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_BrowserDaemonSetup.moc"
