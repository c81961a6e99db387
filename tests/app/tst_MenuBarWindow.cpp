/*
 * Runs the Kestrune executable as a child process on a private X display and watches from outside
 * whether its tray icon and menu window appear. XDesktop owns the folders, the display and the
 * processes; its display must be started before the application or the tray, since both are given
 * its name. One test plays the tray host over D-Bus with FakeWatcher, the other starts a real X11
 * tray after the application. Both poll, because the other processes work at their own pace, and
 * both end by asking Kestrune to quit and expecting exit code 0.
 */
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"
#include "support/XvfbDisplay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace kestrune::test;

namespace {

// A tray host as desktops provide it: the watcher that StatusNotifierItems register with.
class FakeWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    // Qt reads this property to decide whether a tray is available, so false would make the
    // application behave as if there were none.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }
    QStringList m_items;

public Q_SLOTS:
    // Called over D-Bus, so the slot's name is the method name of the protocol and must not
    // change. A client may also send only an object path: for "/StatusNotifierItem" from ":1.42",
    // the caller's name ":1.42" is stored. message() comes from QDBusContext and is valid only
    // during such a call.
    void RegisterStatusNotifierItem(const QString &service)
    {
        // Qt registers its service name; the item lives at /StatusNotifierItem.
        m_items.append(service.startsWith(u'/') ? message().service() : service);
    }
    // Part of the interface, but nothing needs recording, as hostRegistered() reports a host in
    // any case.
    void RegisterStatusNotifierHost(const QString &) { }
};

// Kestrune on an X display of its own, in folders of its own, after onboarding.
class XDesktop {
public:
    XDesktop()
    {
        for (const char *name : {"home", "data", "config", "cache", "runtime"})
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(name)));
        // The XDG specification requires the runtime directory to be accessible to its owner
        // alone.
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(m_dir.filePath(QStringLiteral("config/Kestrune")));
        // Lies under the folder that startKestrune() passes as XDG_CONFIG_HOME. It must be written
        // before the application starts, and QFile closes it when the constructor ends.
        QFile settings(m_dir.filePath(QStringLiteral("config/Kestrune/Kestrune.conf")));
        if (settings.open(QIODevice::WriteOnly))
            settings.write("[General]\nonboardingComplete=true\nbrowserAutoStart=false\n");
    }
    // A failed check leaves a test before quit() is reached, so processes still running are ended
    // here, while the display and the folders they use still exist.
    ~XDesktop()
    {
        for (QProcess *process : {&m_app, &m_tray}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // The tray panel only for the tests that start one.
    static QString missingTool(bool needsTray = true)
    {
        // Returns a message for the first tool not found, or an empty string when all are there.
        // Without a tray, trayer is passed over.
        for (const char *tool : {"Xvfb", "xdotool", "xwininfo", "trayer"})
            if ((needsTray || qstrcmp(tool, "trayer") != 0)
                && QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is needed (scripts/setup installs it)").arg(QString::fromLatin1(tool));
        return {};
    }

    bool startDisplay()
    {
        m_xvfb = std::make_unique<XvfbDisplay>();
        m_display = m_xvfb->display();
        return !m_display.isEmpty();
    }

    void startKestrune()
    {
        // Starts from the test's own environment, so a session bus address set there reaches
        // Kestrune too and both meet on the same bus.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        // Set explicitly, so that a platform chosen for the test run itself does not carry over:
        // the X tools can only see X11 windows.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        // Under AddressSanitizer the windows draw without OpenGL: Mesa's shader compiler
        // registers its unwind tables while it allocates, a full unwind of that allocation waits
        // for the unwinder's lock the registration holds, and the render thread hangs for good.
        if (kUnderAddressSanitizer)
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        // Returns without waiting for a window, so callers have to poll for what they expect.
        m_app.start(QStringLiteral(KESTRUNE_EXECUTABLE), {});
    }

    // An X11 tray at the top right, as a panel that starts after the application.
    void startTray()
    {
        m_tray.setProcessEnvironment(x11Environment());
        m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tray.start(QStringLiteral("trayer"),
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                QStringLiteral("28")});
    }

    // The output of an X11 tool run on this display.
    QString x11(const QString &program, const QStringList &arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(x11Environment());
        // Warnings go to the test's log and stay out of the standard output, which the callers
        // parse.
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(program, arguments);
        // A tool that cannot start yields an empty string, which callers read like a search
        // without a match.
        tool.waitForFinished(5000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    // The mapped top-level windows titled "Kestrune": the menu window when it shows.
    QString visibleWindows() const
    {
        return x11(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Kestrune$")});
    }
    // Whether a Kestrune window is docked inside the tray's window.
    bool iconInTray() const
    {
        // The class search can return several window ids, one to a line, so each is examined.
        // Without a tray the list is empty and the result is false.
        for (const QString &tray : x11(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")})
                                       .split(u'\n', Qt::SkipEmptyParts)) {
            // xwininfo prints each child window with its instance and class name, so this pair in
            // the tray's tree means the icon is embedded there.
            if (x11(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), tray})
                    .contains(QStringLiteral("(\"kestrune\" \"Kestrune\")")))
                return true;
        }
        return false;
    }

    // Ends Kestrune as a session's end does; its exit code.
    int quit()
    {
        ::kill(pid_t(m_app.processId()), SIGTERM);
        // The limit grows with the sanitizer's slowdown. On a time-out -1 is returned, which
        // cannot pass for the expected 0, and the destructor then kills the process.
        if (!m_app.waitForFinished(15000 * kSanitizerSlowdown))
            return -1;
        return m_app.exitCode();
    }

private:
    QProcessEnvironment x11Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        return env;
    }

    // Members are destroyed in reverse order, so the processes go before the display, and the
    // folders go last.
    QTemporaryDir m_dir;
    QString m_display;
    std::unique_ptr<XvfbDisplay> m_xvfb;
    QProcess m_app;
    QProcess m_tray;
};

} // namespace

class TestMenuBarWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theTrayIconRegistersAndActivatingItShowsTheMenuWindow()
    {
        if (const QString missing = XDesktop::missingTool(false); !missing.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, missing);
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, QStringLiteral("no session bus"));
        FakeWatcher watcher;
        // The object is exported before the name is claimed, and both before Kestrune starts, so
        // it finds a working watcher at launch. Claiming the name fails if another process on the
        // bus already owns it.
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

        XDesktop desktop;
        QVERIFY(desktop.startDisplay());
        desktop.startKestrune();

        QVERIFY2(waitUntil([&] { return !watcher.m_items.isEmpty(); }, 15000), "no icon registered");
        // Some clients register name and path together. From ":1.42/StatusNotifierItem" the
        // section before the slash, ":1.42", is kept as the call's destination.
        QString service = watcher.m_items.first();
        if (service.contains(u'/'))
            service = service.section(u'/', 0, 0);
        QVERIFY(desktop.visibleWindows().isEmpty()); // with a tray, nothing shows at launch

        QDBusMessage activate = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        // Activate takes the x and y of the click on the screen as two integers.
        activate << 100 << 10;
        bus.asyncCall(activate);
        QVERIFY2(waitUntil([&] { return !desktop.visibleWindows().isEmpty(); }, 10000), "the menu window did not show");

        QCOMPARE(desktop.quit(), 0);
        // The bus connection is shared by the whole process, so the name is given up here. The
        // next test needs a bus without a watcher from this one, or Kestrune would not start
        // without a tray.
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    // With autostart at login the panel's tray often starts after Kestrune.
    void aTrayStartedLaterTakesTheIconAndThePlainWindowGoes()
    {
        if (const QString missing = XDesktop::missingTool(); !missing.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools, missing);
        XDesktop desktop;
        QVERIFY(desktop.startDisplay());
        desktop.startKestrune();
        QVERIFY2(waitUntil([&] { return !desktop.visibleWindows().isEmpty(); }, 15000),
            "without a tray the menu shows as a plain window");
        QVERIFY(!desktop.iconInTray());

        desktop.startTray();
        // Docking and hiding are waited for separately, since nothing fixes how soon the second
        // follows the first.
        QVERIFY2(waitUntil([&] { return desktop.iconInTray(); }, 15000), "the icon did not dock in the tray");
        QVERIFY2(waitUntil([&] { return desktop.visibleWindows().isEmpty(); }, 15000), "the plain window stayed");
        QCOMPARE(desktop.quit(), 0);
    }
};

// The test opens no window itself, so a core application without a display is enough. It still
// provides the event loop for D-Bus.
QTEST_GUILESS_MAIN(TestMenuBarWindow)
#include "tst_MenuBarWindow.moc"
