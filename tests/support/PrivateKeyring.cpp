/*
 * Runs one test function again in a child copy of this program, with its own session bus, an empty
 * HOME and its own gnome-keyring-daemon, and judges it by exit code and printed PASS line. run()
 * sets a variable in the child that isInside() looks for; a test has to ask this before calling
 * run(), or each child would start another. The lock and unlock calls speak to the Secret Service
 * on the current session bus, so they are meant for the inside.
 */
#include "support/PrivateKeyring.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace kestrune::test {

namespace {

constexpr const char *kInsideVariable = "KESTRUNE_TEST_PRIVATE_KEYRING";
// A non-empty password unlocks the new keyring without a GUI prompter.
constexpr const char *kPassword = "kestrune-private-test";

// The Secret Service's secret struct (oayays), to unlock a keyring with its password.
struct SecretStruct {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The order of the fields is the wire format: object path, two byte arrays, string. The reading
// operator has to keep the same order.
QDBusArgument &operator<<(QDBusArgument &arg, const SecretStruct &s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SecretStruct &s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

} // namespace

} // namespace kestrune::test

// The macro specialises a Qt template and has to stand at global scope, so the namespaces are
// closed before it and opened again after. It must also come before the first
// QVariant::fromValue() of the struct.
Q_DECLARE_METATYPE(kestrune::test::SecretStruct)

namespace kestrune::test {

namespace {

const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// Blocks until the reply. A failure comes back as a message of another type than ReplyMessage, so
// callers look at type() rather than catch anything.
QDBusMessage callSecrets(const QString &interface, const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"), interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call);
}

// Asks for the alias on every call, as the collection behind "default" can change. A reply without
// an object path gives an empty path.
QDBusObjectPath defaultCollection()
{
    return callSecrets(kServiceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")})
        .arguments()
        .value(0)
        .value<QDBusObjectPath>();
}

} // namespace

// True means that the service answered without an error; the contents of the reply are not read.
bool PrivateKeyring::lockDefaultCollection()
{
    const QList<QDBusObjectPath> objects {defaultCollection()};
    return callSecrets(kServiceInterface, QStringLiteral("Lock"), {QVariant::fromValue(objects)}).type()
        == QDBusMessage::ReplyMessage;
}

bool PrivateKeyring::unlockDefaultCollection(const QByteArray &password)
{
    // QtDBus can marshal the struct only once it is registered, so this comes before the unlock
    // call. Registering it again does no harm.
    qDBusRegisterMetaType<SecretStruct>();
    // The "plain" algorithm negotiates no key, so its input is an empty string in a variant. The
    // reply holds an output variant first and the session's path second, hence value(1) below.
    const QDBusMessage opened = callSecrets(kServiceInterface, QStringLiteral("OpenSession"),
        {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage)
        return false;
    // The parameters stay empty because a plain session has no cipher data. Without a password
    // from the caller, the one run() started the daemon with is used.
    const SecretStruct master {opened.arguments().value(1).value<QDBusObjectPath>(), {},
        password.isEmpty() ? QByteArray(kPassword) : password, QStringLiteral("text/plain")};
    return callSecrets(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
               QStringLiteral("UnlockWithMasterPassword"),
               {QVariant::fromValue(defaultCollection()), QVariant::fromValue(master)})
               .type()
        == QDBusMessage::ReplyMessage;
}

bool PrivateKeyring::isInside()
{
    // Only the presence of the variable counts, not its value.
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
    // A runtime directory has to be accessible to its owner alone.
    if (!QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    // The keyring is stopped by its process id: nothing else of the machine is touched. What it
    // said goes to the output only when it did not start.
    const QString script = QStringLiteral(
        "printf %s \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock --components=secrets "
        ">\"$XDG_RUNTIME_DIR/keyring.log\" 2>&1 &\n"
        "keyring=$!\n"
        "started=no\n"
        "for i in $(seq 1 100); do\n"
        "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' "
        "&& started=yes && break\n"
        "  sleep 0.05\n"
        "done\n"
        "[ $started = yes ] || { echo 'the private keyring did not start; it said:'; cat "
        "\"$XDG_RUNTIME_DIR/keyring.log\"; }\n"
        "\"$0\" \"$1\"; status=$?\n"
        "kill $keyring\n"
        "exit $status\n");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
    // The script prints it with printf, without a line break, so that none becomes part of the
    // password.
    environment.insert(QStringLiteral("KEYRING_PASSWORD"), QString::fromLatin1(kPassword));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    // Set as well as HOME, since a value inherited from the caller's environment would otherwise
    // take precedence and lead to the user's own data.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    // With no display to reach, nothing in the child can open a window and wait for an answer.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // bash -c takes the arguments after the script as $0 and $1: here this program and the test
    // function. The script looks for the service up to 100 times, 0.05 s apart, so about five
    // seconds or more, then runs the test either way and exits with the test's status.
    child.start(QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")),
        {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"), script,
            QCoreApplication::applicationFilePath(), testFunction});
    const bool ended = waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000);
    if (!ended) {
        child.kill();
        waitUntil([&] { return child.state() == QProcess::NotRunning; }, 5000);
    }
    // Read before the result is judged, so that the caller gets the output of a failed or
    // timed-out run too.
    const QByteArray text = child.readAll();
    if (output)
        *output = text;
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    // Exit code 0 is not enough, as a skipped test also gives it. For "stores" a line such as
    // "PASS   : KeyringTest::stores()" is needed; the PASS lines of initTestCase() or of a data
    // row, "stores(row)", do not match.
    const QByteArray passed = "::" + testFunction.toUtf8() + "()";
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("PASS   : ") && line.contains(passed))
            return true;
    }
    return false;
}

} // namespace kestrune::test
