// The Browser pane drawn offscreen over its view model and the real browser services: the
// daemon as a real child process, the set-up with a stand-in npm, Quillet on a loopback port.

#include "app/AppState.h"
#include "core/Delay.h"
#include "support/SaidOutcome.h"
#include "support/ViewFixture.h"

#include "BrowserPaneFixture.h"
#include "PopupsMade.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/settings/BrowserSettingsView.qml");
const QString ellipsis = QStringLiteral("\u2026");

// The fixture and the view over it. The view is declared after the fixture and is therefore
// destroyed first, while the view model it points to still exists.
struct ShownPane {
    explicit ShownPane(bool withNpm = true)
        : f(withNpm)
    {
    }
    BrowserPaneFixture f;
    ViewFixture view;
    QObject *root = nullptr;

    // Kept apart from the constructor so that a test can set the npm mode, the Delay scale or
    // Quillet's state before the pane first looks. Returns false when the QML did not load.
    bool show(bool visible = true)
    {
        // Given a view model, the pane uses it in place of one of its own; the last test loads the
        // pane without one.
        root = view.load(kView,
            {{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject *>(f.viewModel.get()))},
                {QStringLiteral("paneVisible"), visible}});
        if (auto *item = qobject_cast<QQuickItem *>(root)) {
            view.window()->resize(600, 900);
            item->setSize(QSizeF(600, 900));
        }
        return root != nullptr;
    }
    // Follows the parents too: an item inside a hidden section is not visible. A name that is not
    // found also gives false, so a check that something is hidden passes when the item does not
    // exist.
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    QString text(const QString &name) const { return view.text(name); }
    QStringList badges() const
    {
        QStringList out;
        for (int i = 0; i < 4; ++i)
            out << view.text(QStringLiteral("componentBadge%1").arg(i));
        return out;
    }
    // Waits for a frame or two so that the picture shows the latest state. The result is only
    // logged; no test compares pictures.
    QString grab(const QString &name)
    {
        QTest::qWait(50);
        return view.grab(name);
    }
};

} // namespace

class TestBrowserSettingsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The palette is shared by all tests, so each one starts in the light one, whatever the test
    // before it left.
    void init() { ViewFixture::usePalette(false); }
    // The scale applies to the whole process. Without the reset, a test that failed early would
    // leave its short timers to the next.
    void cleanup() { Delay::setScale(1.0); }

    // The one test that starts without all four parts: no npm, nothing installed or built, and the
    // fixture's Chromium removed.
    void nothingInstalled()
    {
        ShownPane p(false);
        // Must go before show(), so that the first look at the components already misses it.
        QFile::remove(p.f.chromium);
        QVERIFY(p.show());
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("setupSection")); }));
        QCOMPARE(p.badges(), (QStringList {"Not Found", "Missing", "Not Built", "Not Installed"}));
        QVERIFY(p.visible(QStringLiteral("nodeHint")));
        QVERIFY(p.visible(QStringLiteral("chromiumHint")));
        QCOMPARE(p.text(QStringLiteral("installButton")), QStringLiteral("Install Browser Engine"));
        QVERIFY(!p.visible(QStringLiteral("setupLogBlock")));
        QVERIFY(!p.visible(QStringLiteral("setupFailedBanner")));
        QVERIFY(p.visible(QStringLiteral("quilletNotDetected")));
        QVERIFY(!p.visible(QStringLiteral("quilletConnected")));
        QCOMPARE(p.text(QStringLiteral("startStopButton")), QStringLiteral("Start"));
        QVERIFY(!p.view.find(QStringLiteral("restartButton"))->isEnabled());
        // The word has two states and the text beside it is finer: just after a start the word is
        // "Running" while the text still says "starting…".
        QCOMPARE(p.text(QStringLiteral("statusWord")), QStringLiteral("Stopped"));
        QCOMPARE(p.text(QStringLiteral("statusText")), QStringLiteral("stopped"));
        // Why the daemon is not running, beside its bare "stopped".
        QVERIFY(p.visible(QStringLiteral("daemonNotice")));
        QCOMPARE(p.text(QStringLiteral("daemonNotice")),
            QStringLiteral("Not started: the browser engine is not installed. Install it under Setup below."));
        qInfo() << "nothing installed:" << p.grab(QStringLiteral("browser-nothing-installed"));

        // Install with no npm: one red line, the banner and "Retry Install".
        QVERIFY(p.view.click(QStringLiteral("installButton")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("setupFailedBanner")); }));
        QVERIFY(outcomeSaid(p.view.window(), QStringLiteral("Setup failed. Check the log below.")));
        QCOMPARE(p.text(QStringLiteral("installButton")), QStringLiteral("Retry Install"));
        // One row is the whole log of a run that never got as far as starting npm.
        QCOMPARE(p.view.find(QStringLiteral("setupLogView"))->property("count").toInt(), 1);
        QVERIFY(p.visible(QStringLiteral("setupLogBlock")));
        // Messages from the QML engine, such as a binding that failed, do not stop a test by
        // themselves, so each test ends by asking for them.
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // A failed run first, then a second one that hangs, on the same pane. The second has to clear
    // what the first left on it.
    void failedSetupCopyAndCancel()
    {
        ShownPane p;
        qputenv("FAKE_NPM", "fail-build");
        QVERIFY(p.show());
        QVERIFY(p.view.click(QStringLiteral("installButton")));
        // The install step really runs before the build fails, so this wait is longer than the
        // usual one.
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("setupFailedBanner")); }, 30000));
        const QStringList lines = p.f.controller->setupLog();
        QCOMPARE(lines.last(), QStringLiteral("Failed at: Building browser daemon") + ellipsis);
        QQuickItem *log = p.view.find(QStringLiteral("setupLogView"));
        // The rows drawn are compared with the controller's log, so a line lost between the two
        // would show.
        QCOMPARE(log->property("count").toInt(), lines.size());
        QVERIFY(waitUntil([&] { return log->property("atYEnd").toBool(); })); // it follows the newest line
        QCOMPARE(p.text(QStringLiteral("installButton")), QStringLiteral("Retry Install"));
        QCOMPARE(p.badges(), (QStringList {"Installed", "Installed", "Not Built", "Installed"}));
        QVERIFY(!p.visible(QStringLiteral("nodeHint")));
        qInfo() << "failed:" << p.grab(QStringLiteral("browser-setup-failed"));
        ViewFixture::usePalette(true);
        qInfo() << "failed, dark:" << p.grab(QStringLiteral("browser-setup-failed-dark"));
        // Back to light for the rest of the test; only that one picture is meant to be dark.
        ViewFixture::usePalette(false);

        QVERIFY(p.view.click(QStringLiteral("copyLogButton")));
        QCOMPARE(QGuiApplication::clipboard()->text(), lines.join(QLatin1Char('\n')));

        // A run that hangs: the spinner and Cancel show, and Cancel ends it.
        qputenv("FAKE_NPM", "hang");
        QVERIFY(p.view.click(QStringLiteral("installButton")));
        // Checked right after the click: the old banner goes when the new run starts, not when it
        // ends.
        QVERIFY(!p.visible(QStringLiteral("setupFailedBanner")));
        // The hanging npm has written this line, so Cancel below has a live process to end.
        QVERIFY(waitUntil([&] { return p.f.controller->setupLog().contains(QStringLiteral("waiting")); }));
        QCOMPARE(p.text(QStringLiteral("installButton")), QStringLiteral("Installing") + ellipsis);
        QVERIFY(!p.view.find(QStringLiteral("installButton"))->isEnabled());
        QVERIFY(p.visible(QStringLiteral("setupSpinner")));
        QVERIFY(p.view.click(QStringLiteral("cancelSetupButton")));
        QVERIFY(p.f.setupEnded(10000));
        QCOMPARE(p.f.controller->setupLog().last(), QStringLiteral("Setup cancelled"));
        QVERIFY(waitUntil([&] { return !p.visible(QStringLiteral("setupSpinner")); }));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Goes by keyboard because the section takes the focused button away with it, and the keys
    // must then land on another control.
    void successfulSetupRemovesTheSection()
    {
        ShownPane p;
        QVERIFY(p.show());
        // The Tab reason makes this count as keyboard focus. The key press below goes to the
        // window, which hands it to whatever holds the focus.
        p.view.find(QStringLiteral("installButton"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(p.view.window(), Qt::Key_Space);
        // The run ends before the pane has looked at the components again, so the section's going
        // is waited for separately.
        QVERIFY(p.f.setupEnded());
        QVERIFY(waitUntil([&] { return !p.visible(QStringLiteral("setupSection")); }));
        // Said, the keys beside the install button the section took away.
        QVERIFY(outcomeSaid(p.view.window(), QStringLiteral("Browser daemon running")));
        QVERIFY(keysOnAControl(p.view.window()));
        QCOMPARE(
            p.f.controller->setupLog().last(), QStringLiteral("Setup complete! Starting browser daemon") + ellipsis);
        QCOMPARE(p.text(QStringLiteral("startStopButton")), QStringLiteral("Stop"));
        QVERIFY(!p.visible(QStringLiteral("daemonNotice")));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Takes the daemon through start, a cancelled stop, a restart and a confirmed stop by the
    // pane's own buttons. The later steps need the state the earlier ones leave.
    void daemonControls()
    {
        ShownPane p;
        p.f.installComponents();
        Delay::setScale(0.05); // a refresh every 250 ms, the restart pause 75 ms
        QVERIFY(p.show());
        QVERIFY(waitUntil([&] { return !p.visible(QStringLiteral("setupSection")); }));

        QVERIFY(p.view.click(QStringLiteral("startStopButton")));
        // No wait here: the click runs the start before it returns, and the texts follow in the
        // same call.
        QCOMPARE(p.text(QStringLiteral("startStopButton")), QStringLiteral("Stop"));
        QCOMPARE(p.text(QStringLiteral("statusWord")), QStringLiteral("Running"));
        QCOMPARE(p.text(QStringLiteral("statusText")), QStringLiteral("starting") + ellipsis);
        QVERIFY(p.view.find(QStringLiteral("restartButton"))->isEnabled());
        // The timer's refresh finds it answering.
        QVERIFY(waitUntil([&] { return p.text(QStringLiteral("statusText")) == QStringLiteral("running"); }, 20000));
        qInfo() << "running:" << p.grab(QStringLiteral("browser-daemon-running"));

        // Stop asks; Cancel keeps it running. The confirmations are made only while they show (a
        // hidden one is in a screen reader's tree), and the keys go back to the button that asked.
        QVERIFY2(popupsMade(p.root).isEmpty(),
            qPrintable(QStringLiteral("made before it is asked for: ") + popupsMade(p.root).join(u", ")));
        // Opened by keyboard, so the dialog has a place to give the keys back to when it closes.
        p.view.find(QStringLiteral("startStopButton"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(p.view.window(), Qt::Key_Space);
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("stopDialogConfirm")); }));
        // Cancel holds the keys when the dialog opens, so a second press of Space would cancel and
        // not stop the daemon.
        QVERIFY(waitUntil([&] { return ViewFixture::showsKeyboardFocus(p.view.find(QStringLiteral("stopDialogCancel"))); }));
        qInfo() << "stop dialog:" << p.grab(QStringLiteral("browser-stop-dialog"));
        QVERIFY(p.view.click(QStringLiteral("stopDialogCancel")));
        // The dialog is taken down after it closes, which needs the event loop to run.
        QVERIFY(waitUntil([&] { return popupsMade(p.root).isEmpty(); }));
        QVERIFY(waitUntil([&] { return p.view.find(QStringLiteral("startStopButton"))->hasActiveFocus(); }));
        QVERIFY(p.f.controller->daemon()->hasProcess());
        QCOMPARE(p.text(QStringLiteral("startStopButton")), QStringLiteral("Stop"));

        // Restart: Stopped at once, starting again after the pause.
        QVERIFY(p.view.click(QStringLiteral("restartButton")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("restartDialogConfirm")); }));
        QVERIFY(p.view.click(QStringLiteral("restartDialogConfirm")));
        // Has to be read at once: the pause lasts only 75 ms here, and the wait below then sees
        // the word turn back.
        QCOMPARE(p.text(QStringLiteral("statusWord")), QStringLiteral("Stopped"));
        QVERIFY(waitUntil([&] { return p.text(QStringLiteral("statusWord")) == QStringLiteral("Running"); }, 5000));

        // Stop Daemon: no process left.
        QVERIFY(waitUntil([&] { return p.f.controller->daemon()->hasProcess(); }));
        QVERIFY(p.view.click(QStringLiteral("startStopButton")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("stopDialogConfirm")); }));
        QVERIFY(p.view.click(QStringLiteral("stopDialogConfirm")));
        QCOMPARE(p.text(QStringLiteral("startStopButton")), QStringLiteral("Start"));
        QVERIFY(!p.f.controller->daemon()->hasProcess());
        // Installed and stopped by hand: nothing to explain.
        QVERIFY(!p.visible(QStringLiteral("daemonNotice")));

        // Auto-start writes its key only.
        QVERIFY(p.view.find(QStringLiteral("autoStartSwitch"))->property("checked").toBool());
        QVERIFY(p.view.click(QStringLiteral("autoStartSwitch")));
        QCOMPARE(UserSettings::instance().value(SettingsKeys::browserAutoStart), QVariant(false));
        // Turning the switch leaves the stopped daemon stopped.
        QCOMPARE(p.text(QStringLiteral("startStopButton")), QStringLiteral("Start"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    void quilletBlockAndHiddenTab()
    {
        ShownPane p;
        p.f.installComponents();
        // Set before show(), so the first refresh already finds Quillet.
        p.f.quilletUp = true;
        Delay::setScale(0.05);
        QList<QUrl> opened;
        p.f.viewModel->setUrlOpener([&](const QUrl &url) { opened << url; });
        QVERIFY(p.show());
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("quilletConnected")); }));
        QVERIFY(!p.visible(QStringLiteral("quilletNotDetected")));
        qInfo() << "connected:" << p.grab(QStringLiteral("browser-quillet-connected"));

        // Two presses without a wait between them: only the number of requests is checked here, so
        // the order of the answers does not matter.
        QVERIFY(p.view.click(QStringLiteral("toggleWindowButton")));
        QVERIFY(p.view.click(QStringLiteral("toggleWindowButton")));
        QVERIFY(waitUntil([&] { return p.f.toggles == 2; }));
        // The text names both actions, so it stays the same whether the window is shown or hidden.
        QCOMPARE(p.text(QStringLiteral("toggleWindowButton")), QStringLiteral("Show / Hide Browser Window"));
        const qsizetype requests = p.f.quillet.requests().size();
        QVERIFY(p.view.click(QStringLiteral("openDashboardButton")));
        QCOMPARE(opened, QList<QUrl> {QUrl(QStringLiteral("http://127.0.0.1:3210"))});
        // Unlike the view model's own test, this pane is shown and its timer runs every 250 ms, so
        // one more request may fall in between.
        QVERIFY(p.f.quillet.requests().size() - requests <= 1); // at most a timer's health probe

        // Quillet goes: the block goes at the next tick, without reopening.
        p.f.quilletUp = false;
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("quilletNotDetected")); }));
        QVERIFY(!p.visible(QStringLiteral("quilletConnected")));

        // The tab hidden: no probes; shown again: one at once.
        p.root->setProperty("paneVisible", false);
        QTest::qWait(100); // a probe under way ends
        const int probes = p.f.healthProbes;
        // More than two ticks at 250 ms each, so a timer still running would have raised the
        // count.
        QTest::qWait(600);
        QCOMPARE(p.f.healthProbes, probes);
        // Set before the pane is shown again. The next tick is then 5 s off, and the one extra
        // probe counted below can only come from the showing.
        Delay::setScale(1.0);
        p.f.quilletUp = true;
        p.root->setProperty("paneVisible", true);
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("quilletConnected")); }, 2000));
        QCOMPARE(p.f.healthProbes, probes + 1);
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Loads the pane with no view model, so it has to build one over the shared AppState.
    void makesItsOwnViewModelOverTheSharedServices()
    {
        // Made before the view, because loading the pane reaches the shared services, which are to
        // find the test surroundings in place.
        TestEnvironment env;
        ViewFixture view;
        QObject *root = view.load(kView);
        QVERIFY(root);
        // Gives null when the property holds another type, which the next line catches.
        auto *vm = root->property("vm").value<BrowserPaneViewModel *>();
        QVERIFY(vm);
        QCOMPARE(vm->controller(), AppState::shared().browserServices());
        // No paneVisible was given either, so the pane starts out as a tab that is not current.
        QVERIFY(!vm->isShown()); // not probing while the tab is not current
        QCOMPARE(view.text(QStringLiteral("startStopButton")), QStringLiteral("Start"));
        QVERIFY2(view.noWarnings(), qPrintable(view.warnings().join(u'\n')));
    }
};

QTEST_MAIN(TestBrowserSettingsView)
#include "tst_BrowserSettingsView.moc"
