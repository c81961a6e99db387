// The Browser pane's view model over the real browser services: the daemon as a real child
// process, the set-up with a stand-in npm run as real child processes, Quillet on a loopback
// port.

#include "core/Delay.h"
#include "platform/FileReveal.h"
#include "settings/BrowserPaneViewModel.h"
#include "support/ChildProcessProbe.h"
#include "tools/BrowserDaemonSetup.h"

#include "BrowserPaneFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The texts on the pane end in the single character U+2026, and QCOMPARE is exact, so three typed
// dots would not match.
const QString ellipsis = QStringLiteral("\u2026");

} // namespace

// Each test builds its own fixture, with its own view model and controller. The Delay scale, the
// folder opener and the environment belong to the whole process instead: cleanup() resets the
// first two, and each test that installs sets FAKE_NPM itself before it does.
class TestBrowserPaneViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test and every data row, also when a failed check has left the test early,
    // so a shortened scale cannot reach the next one.
    void cleanup()
    {
        Delay::setScale(1.0);
        // The opener set in openLogRevealsTheDaemonLog() writes to a list on that test's stack, so
        // it must not outlive the test.
        FileReveal::setFolderOpener({});
    }

    // One view model goes through start, a cancelled stop, a confirmed stop and a restart. Each
    // step builds on the state the one before it left, so the order matters.
    void startStopAndRestartTheDaemon()
    {
        BrowserPaneFixture f;
        f.installComponents();
        BrowserPaneViewModel &vm = *f.viewModel;
        QVERIFY(!vm.daemonRunning());
        QCOMPARE(vm.daemonStatusText(), QStringLiteral("stopped"));

        // The same call does both jobs: with the daemon stopped it starts it at once, with the
        // daemon running it only raises the confirmation.
        vm.startOrStop();
        QVERIFY(vm.daemonRunning());
        QCOMPARE(vm.daemonStatusText(), QStringLiteral("starting") + ellipsis);
        // "running" only comes with a refresh.
        QVERIFY(waitUntil(
            [&] {
                // A refresh may come before the daemon answers, so each round asks for a new one
                // and reads the status only when its spinner has gone. The 20 s cover the start of
                // a real process.
                vm.refresh();
                return waitUntil([&] { return !vm.isCheckingHealth(); }) && vm.daemonStatusText() == "running";
            },
            20000));

        // Stop asks first; cancelling leaves the daemon running.
        vm.startOrStop();
        QVERIFY(vm.showStopConfirm());
        vm.setShowStopConfirm(false);
        QVERIFY(vm.daemonRunning());
        // The flag and the process are checked apart, since the view model could still say
        // "running" over a process that had gone.
        QVERIFY(f.controller->daemon()->hasProcess());

        // Set to true so that the false expected after the stop is a change made by the stop and
        // not the starting value.
        f.controller->setVisible(true);
        // Read while the daemon still has a process. The same number serves below as the id of its
        // process group.
        const qint64 group = f.controller->daemon()->processId();
        vm.startOrStop();
        vm.confirmStop();
        QVERIFY(!vm.showStopConfirm());
        QVERIFY(!vm.daemonRunning());
        QCOMPARE(vm.daemonStatusText(), QStringLiteral("stopped"));
        QVERIFY(!f.controller->isVisible());
        // The view model says "stopped" at once, but the processes take time to end. Asking for
        // the group also covers children of the daemon.
        QVERIFY(waitUntil([&] { return !ChildProcessProbe::groupIsAlive(group); }, 20000));

        // Restart: stopped at once, started again after the pause.
        Delay::setScale(0.2);
        vm.startOrStop();
        QVERIFY(vm.daemonRunning());
        vm.requestRestart();
        QVERIFY(vm.showRestartConfirm());
        vm.confirmRestart();
        QVERIFY(!vm.showRestartConfirm());
        // This must be read before the pause is over. The full pause is 1.5 s, so at scale 0.2
        // about 300 ms remain to see the stopped state.
        QVERIFY(!vm.daemonRunning());
        QCOMPARE(vm.daemonStatusText(), QStringLiteral("stopped"));
        QVERIFY(waitUntil([&] { return vm.daemonRunning(); }, 5000));
        QCOMPARE(vm.daemonStatusText(), QStringLiteral("starting") + ellipsis);
    }

    void restartNeedsARunningDaemon()
    {
        BrowserPaneFixture f;
        f.viewModel->requestRestart();
        QVERIFY(!f.viewModel->showRestartConfirm());
    }

    // Counts the health probes Quillet receives: they must grow while the pane is shown, stand
    // still while it is hidden, and grow by exactly one when it is shown again.
    void refreshesOnlyWhileShown()
    {
        BrowserPaneFixture f;
        BrowserPaneViewModel &vm = *f.viewModel;
        f.quilletUp = true;
        Delay::setScale(0.02); // a tick every 100 ms

        vm.appeared();
        QVERIFY(waitUntil([&] { return vm.quilletDetected(); }));
        QVERIFY(!vm.isCheckingHealth()); // the automatic refreshes never show the spinner
        // Showing the pane accounts for one probe only, so the third proves that the timer is
        // ticking.
        QVERIFY(waitUntil([&] { return f.healthProbes >= 3; }));

        vm.disappeared();
        QSignalSpy finished(&vm, &BrowserPaneViewModel::refreshFinished);
        QTest::qWait(50); // a refresh under way ends
        // Taken after the short wait, so a probe already on its way is not mistaken for a tick of
        // a hidden pane.
        const int probes = f.healthProbes;
        QTest::qWait(400); // four ticks' worth
        QCOMPARE(f.healthProbes, probes);

        // Shown again: a refresh at once, long before the first tick.
        Delay::setScale(1.0);
        // Quillet goes away while the pane is hidden. The view model still holds "detected" from
        // before, so the new refresh has a change to show.
        f.quilletUp = false;
        vm.appeared();
        // A refresh started under the short time-outs may still end late on a loaded machine and
        // clear what was detected before the new refresh has probed: the new probe is waited for.
        QVERIFY(waitUntil([&] { return !vm.quilletDetected() && f.healthProbes > probes; }, 2000));
        // At full scale the first tick is 5 s away and the wait above ends within 2 s, so a second
        // probe would mean that showing the pane refreshes twice.
        QCOMPARE(f.healthProbes, probes + 1);
        vm.disappeared();
    }

    void manualRefreshShowsTheSpinnerUntilBothProbesEnd()
    {
        BrowserPaneFixture f;
        BrowserPaneViewModel &vm = *f.viewModel;
        f.quilletUp = true;
        // One signal for on and one for off. A spinner that dropped after the first probe and rose
        // again for the second would give more than two.
        QSignalSpy spinner(&vm, &BrowserPaneViewModel::isCheckingHealthChanged);
        vm.refresh();
        QVERIFY(vm.isCheckingHealth());
        QVERIFY(waitUntil([&] { return !vm.isCheckingHealth(); }));
        QVERIFY(vm.quilletDetected()); // the second probe had answered
        QCOMPARE(spinner.count(), 2);
    }

    // An empty npmMode lets every step pass; "fail-build" stops the run at the build of the
    // daemon. The badges stand in the order of the pane, and the last one reads "Installed" from
    // the start because the fixture brings Chromium along.
    void setupRuns_data()
    {
        QTest::addColumn<bool>("withNpm");
        QTest::addColumn<QByteArray>("npmMode");
        QTest::addColumn<bool>("componentsBefore");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("sectionAfter");
        QTest::addColumn<QStringList>("badgesAfter");

        const QStringList allPresent {"Installed", "Installed", "Built", "Installed"};
        // Without npm the run ends at its first line, so the badges stay as they were before it.
        QTest::newRow("no npm") << false << QByteArray() << false << BrowserDaemonSetup::nodeNotFoundLine() << true
                                << true << QStringList {"Not Found", "Missing", "Not Built", "Installed"};
        // The dependencies are installed before the build, so the second badge has turned to
        // "Installed" while the third still reads "Not Built".
        QTest::newRow("build fails") << true << QByteArray("fail-build") << false
                                     << QStringLiteral("Failed at: Building browser daemon") + ellipsis << true << true
                                     << QStringList {"Installed", "Installed", "Not Built", "Installed"};
        QTest::newRow("succeeds") << true << QByteArray() << false
                                  << QStringLiteral("Setup complete! Starting browser daemon") + ellipsis << false
                                  << false << allPresent;
        // All four badges are good, yet the section stays: a failed run keeps it on the pane, so
        // the log and the retry button can be reached.
        QTest::newRow("fails with everything present")
            << true << QByteArray("fail-build") << true
            << QStringLiteral("Failed at: Building browser daemon") + ellipsis << true << true << allPresent;
    }

    void setupRuns()
    {
        QFETCH(bool, withNpm);
        QFETCH(QByteArray, npmMode);
        QFETCH(bool, componentsBefore);
        QFETCH(QString, lastLine);
        QFETCH(bool, failed);
        QFETCH(bool, sectionAfter);
        QFETCH(QStringList, badgesAfter);

        BrowserPaneFixture f(withNpm);
        qputenv("FAKE_NPM", npmMode);
        if (componentsBefore)
            f.installComponents();
        BrowserPaneViewModel &vm = *f.viewModel;
        // The files were put in place after the view model was built, so it has to look again
        // before the section can follow them.
        vm.checkComponents();
        QCOMPARE(vm.setupSectionVisible(), !componentsBefore);
        QCOMPARE(vm.installButtonText(), QStringLiteral("Install Browser Engine"));

        vm.install();
        // Without npm the run may be over when install() returns, so the running state is checked
        // only where a child process keeps it going.
        if (withNpm) {
            QVERIFY(vm.setupRunning());
            QCOMPARE(vm.installButtonText(), QStringLiteral("Installing") + ellipsis);
        }
        QVERIFY(f.setupEnded());
        // The banner can come after the end of the run, so it is waited for. Where no failure is
        // expected this passes at once.
        QVERIFY(waitUntil([&] { return vm.showSetupFailedBanner() == failed; }));
        const SetupLogModel *log = vm.setupLogModel();
        QCOMPARE(log->lines(), f.controller->setupLog());
        QCOMPARE(log->lines().last(), lastLine);
        if (!withNpm)
            QCOMPARE(log->rowCount(), 1);
        else
            QVERIFY(log->lines().contains(QStringLiteral("added 3 packages")));
        QCOMPARE(vm.setupFailed(), failed);
        QCOMPARE(vm.installButtonText(),
            failed ? QStringLiteral("Retry Install") : QStringLiteral("Install Browser Engine"));
        QCOMPARE(vm.setupSectionVisible(), sectionAfter);
        QCOMPARE(f.badges(), badgesAfter);
        QCOMPARE(vm.nodeInstalled(), withNpm);
        QCOMPARE(vm.daemonRunning(), !failed); // a successful set-up starts the daemon
    }

    // A cancelled run counts as failed and offers the retry, but the banner is kept for runs that
    // failed by themselves.
    void cancelEndsTheRunWithoutTheBanner()
    {
        BrowserPaneFixture f;
        qputenv("FAKE_NPM", "hang");
        BrowserPaneViewModel &vm = *f.viewModel;
        vm.install();
        // The line comes from the hanging npm, so the cancel meets a live child process and not a
        // run that is still starting.
        QVERIFY(waitUntil([&] { return vm.setupLogModel()->lines().contains(QStringLiteral("waiting")); }));
        vm.cancelSetup();
        QVERIFY(f.setupEnded(10000));
        QCOMPARE(vm.setupLogModel()->lines().last(), QStringLiteral("Setup cancelled"));
        QVERIFY(vm.setupFailed());
        QCOMPARE(vm.installButtonText(), QStringLiteral("Retry Install"));
        // Gives a banner that wrongly follows the end of the run the time to appear.
        QTest::qWait(20);
        QVERIFY(!vm.showSetupFailedBanner());
    }

    // The log and the failure live in the controller and reach all view models on it. The banner
    // is kept by the view model whose install() started the run.
    void bannerBelongsToThePaneThatStartedTheRun()
    {
        BrowserPaneFixture f;
        qputenv("FAKE_NPM", "fail-build");
        BrowserPaneViewModel other(f.controller.get());
        f.viewModel->install();
        QVERIFY(f.setupEnded());
        QVERIFY(waitUntil([&] { return f.viewModel->showSetupFailedBanner(); }));
        QVERIFY(!other.showSetupFailedBanner());
        QCOMPARE(other.installButtonText(), QStringLiteral("Retry Install"));
        // A pane built afterwards shows the log so far, without the banner.
        BrowserPaneViewModel later(f.controller.get());
        QCOMPARE(later.setupLogModel()->lines(), f.controller->setupLog());
        QVERIFY(!later.showSetupFailedBanner());
        // A new run empties every pane's rows first.
        qputenv("FAKE_NPM", "hang");
        f.viewModel->install();
        QVERIFY(!f.viewModel->showSetupFailedBanner());
        // Read without a wait: when install() returns, the old rows are gone and the first line of
        // the new run is in.
        QCOMPARE(later.setupLogModel()->lines().first(), QStringLiteral("Installing dependencies") + ellipsis);
        f.viewModel->cancelSetup();
        QVERIFY(f.setupEnded(10000));
    }

    void copyLogJoinsTheLines()
    {
        BrowserPaneFixture f;
        qputenv("FAKE_NPM", "fail-build");
        f.viewModel->install();
        QVERIFY(f.setupEnded());
        const QStringList lines = f.controller->setupLog();
        // With one line or none, the join below would prove nothing about the separator.
        QVERIFY(lines.size() > 2);
        f.viewModel->copyLog();
        const QString copied = QGuiApplication::clipboard()->text();
        QCOMPARE(copied, lines.join(QLatin1Char('\n')));
        QVERIFY(!copied.endsWith(QLatin1Char('\n')));
    }

    void quilletWindowAndDashboard()
    {
        BrowserPaneFixture f;
        BrowserPaneViewModel &vm = *f.viewModel;
        QList<QUrl> opened;
        // Takes the place of the desktop's browser, so the address is recorded and nothing opens.
        vm.setUrlOpener([&](const QUrl &url) { opened << url; });

        // Not detected: a press sends nothing.
        vm.toggleWindow();
        QTest::qWait(50);
        QCOMPARE(f.toggles, 0);

        f.quilletUp = true;
        vm.refresh();
        QVERIFY(waitUntil([&] { return vm.quilletDetected(); }));
        // Each press waits for Quillet's answer to the one before: two answers in flight may
        // arrive in either order. Shown first, so the first answer shows as a change.
        f.controller->setVisible(true);
        vm.toggleWindow();
        QVERIFY(waitUntil([&] { return f.toggles == 1 && !f.controller->isVisible(); }));
        vm.toggleWindow();
        QVERIFY(waitUntil([&] { return f.toggles == 2 && f.controller->isVisible(); })); // hidden, then shown again

        // This pane was never told that it appeared, so no tick adds a request and the count must
        // stay exactly the same.
        const qsizetype requests = f.quillet.requests().size();
        vm.openDashboard();
        QCOMPARE(opened, QList<QUrl> {QUrl(QStringLiteral("http://127.0.0.1:3210"))});
        QTest::qWait(50);
        QCOMPARE(f.quillet.requests().size(), requests);

        f.quilletUp = false;
        vm.refresh();
        QVERIFY(waitUntil([&] { return !vm.quilletDetected(); }));
    }

    void autoStartWritesOnlyItsKey()
    {
        BrowserPaneFixture f;
        BrowserPaneViewModel &vm = *f.viewModel;
        UserSettings &settings = UserSettings::instance();
        QVERIFY(!settings.contains(SettingsKeys::browserAutoStart));
        QVERIFY(vm.autoStart()); // a missing key reads on and writes nothing
        QVERIFY(!settings.contains(SettingsKeys::browserAutoStart));
        // Both spies are made after the reads above, so they count the one write alone.
        QSignalSpy changed(&settings, &UserSettings::changed);
        QSignalSpy autoStart(&vm, &BrowserPaneViewModel::autoStartChanged);
        vm.setAutoStart(false);
        QCOMPARE(settings.value(SettingsKeys::browserAutoStart), QVariant(false));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toString(), QString(SettingsKeys::browserAutoStart));
        QCOMPARE(autoStart.count(), 1);
        QVERIFY(!vm.autoStart());
        QVERIFY(!vm.daemonRunning());
    }

    void openLogRevealsTheDaemonLog()
    {
        BrowserPaneFixture f;
        QStringList folders;
        // Stands in for the desktop and reports the folder as opened.
        FileReveal::setFolderOpener([&](const QString &folder) {
            folders << folder;
            return true;
        });
        const QString expected = f.env.home() + QStringLiteral("/.quillet/logs/kestrune-daemon.log");
        QCOMPARE(f.viewModel->logFilePath(), expected);
        f.viewModel->openLog();
        // No file manager on the test bus: the folder opens, whether or not the file exists.
        QVERIFY(waitUntil([&] { return !folders.isEmpty(); }));
        QCOMPARE(folders, QStringList {f.env.home() + QStringLiteral("/.quillet/logs")});
    }
};

// The class is declared in this source file, so its moc output has to be included here, below the
// class.
QTEST_MAIN(TestBrowserPaneViewModel)
#include "tst_BrowserPaneViewModel.moc"
