#include "support/TestEnvironment.h"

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
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }
    QStringList m_items;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // Qt registers its service name; the item lives at /StatusNotifierItem.
        m_items.append(service.startsWith(u'/') ? message().service() : service);
    }
    void RegisterStatusNotifierHost(const QString &) { }
};

} // namespace

class TestMenuBarWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theTrayIconRegistersAndActivatingItShowsTheMenuWindow()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("Xvfb and xdotool are needed (scripts/setup installs them)");
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus");
        FakeWatcher watcher;
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

        QTemporaryDir dir;
        for (const char *name : {"home", "data", "config", "cache", "runtime"})
            QDir().mkpath(dir.filePath(QString::fromLatin1(name)));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(dir.filePath(QStringLiteral("config/Kestrune")));
        QFile settings(dir.filePath(QStringLiteral("config/Kestrune/Kestrune.conf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nonboardingComplete=true\nbrowserAutoStart=false\n");
        settings.close();

        QString display;
        QProcess xvfb;
        for (int number = 200; number < 240 && display.isEmpty(); ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            xvfb.start(QStringLiteral("Xvfb"),
                {QStringLiteral(":%1").arg(number), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (xvfb.waitForStarted()
                && waitUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); }, 5000))
                display = QStringLiteral(":%1").arg(number);
        }
        QVERIFY(!display.isEmpty());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        // Under AddressSanitizer the windows draw without OpenGL: Mesa's shader compiler
        // registers its unwind tables while it allocates, a full unwind of that allocation waits
        // for the unwinder's lock the registration holds, and the render thread hangs for good.
        if (kUnderAddressSanitizer)
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(KESTRUNE_EXECUTABLE), {});

        QVERIFY2(waitUntil([&] { return !watcher.m_items.isEmpty(); }, 15000), "no icon registered");
        QString service = watcher.m_items.first();
        if (service.contains(u'/'))
            service = service.section(u'/', 0, 0);

        auto visibleWindows = [&] {
            QProcess search;
            QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
            x.insert(QStringLiteral("DISPLAY"), display);
            search.setProcessEnvironment(x);
            search.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Kestrune$")});
            search.waitForFinished(5000);
            return QString::fromUtf8(search.readAllStandardOutput()).trimmed();
        };
        QVERIFY(visibleWindows().isEmpty()); // with a tray, nothing shows at launch

        QDBusMessage activate = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate << 100 << 10;
        bus.asyncCall(activate);
        QVERIFY2(waitUntil([&] { return !visibleWindows().isEmpty(); }, 10000), "the menu window did not show");

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(15000 * kSanitizerSlowdown));
        QCOMPARE(app.exitCode(), 0);
        xvfb.terminate();
        xvfb.waitForFinished();
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
};

QTEST_GUILESS_MAIN(TestMenuBarWindow)
#include "tst_MenuBarWindow.moc"
