#include "support/PrivateKeyring.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace kestrune::test {

namespace {

constexpr const char *kInsideVariable = "KESTRUNE_TEST_PRIVATE_KEYRING";
// A non-empty password unlocks the new keyring without a GUI prompter.
constexpr const char *kPassword = "kestrune-private-test";

} // namespace

bool PrivateKeyring::isInside()
{
    return qEnvironmentVariableIsSet(kInsideVariable);
}

bool PrivateKeyring::isAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
}

bool PrivateKeyring::run(const QString &testFunction, QByteArray *output)
{
    QTemporaryDir runtime;
    QTemporaryDir home; // the keyring daemon keeps its files under HOME: start from none
    if (!QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    // The keyring is stopped by its process id: nothing else of the machine is touched.
    const QString script = QStringLiteral(
        "printf %s \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock --components=secrets "
        ">/dev/null 2>&1 &\n"
        "keyring=$!\n"
        "for i in $(seq 1 100); do\n"
        "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' "
        "&& break\n"
        "  sleep 0.05\n"
        "done\n"
        "\"$0\" \"$1\"; status=$?\n"
        "kill $keyring\n"
        "exit $status\n");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("KEYRING_PASSWORD"), QString::fromLatin1(kPassword));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")),
        {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"), script,
            QCoreApplication::applicationFilePath(), testFunction});
    const bool ended = waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000);
    if (!ended) {
        child.kill();
        waitUntil([&] { return child.state() == QProcess::NotRunning; }, 5000);
    }
    const QByteArray text = child.readAll();
    if (output)
        *output = text;
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    const QByteArray passed = "::" + testFunction.toUtf8() + "()";
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("PASS   : ") && line.contains(passed))
            return true;
    }
    return false;
}

} // namespace kestrune::test
