/*
 * Runs the storing of keys against the real Secret Service on the session bus. KeychainHelper does
 * the work under test, while SecretService and direct D-Bus calls set up and inspect the items
 * behind it, and UserSettings holds the plain legacy copies that a load may move into the keyring.
 * Accounts come from freshAccount, which records them so that cleanup can clear them from the
 * shared keyring. The case of a locked keyring starts this program a second time in a private
 * D-Bus session.
 */
#include "core/KeychainError.h"
#include "core/KeychainHelper.h"
#include "core/UserSettings.h"
#include "platform/SecretService.h"
#include "support/MachineOffers.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// Blocks until the answer arrives. A failure comes back as an error message, not an exception, so
// callers must check the type before they read the arguments.
QDBusMessage callSecrets(
    const QString &interface, const QString &method, const QVariantList &args, const QString &path = secretsPath)
{
    QDBusMessage call = QDBusMessage::createMethodCall(secretsName, path, interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call);
}

// Items that carry exactly our attributes, found by the service itself, locked or not.
int itemCount(const QString &account)
{
    QMap<QString, QString> attributes {
        {QStringLiteral("service"), QStringLiteral("com.kestrune.app")}, {QStringLiteral("account"), account}};
    const QDBusMessage reply
        = callSecrets(serviceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    // With -1 a failed call cannot be mistaken for an account without items, which gives 0.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -1;
    // The service answers with two lists, first the unlocked items and then the locked ones. Both
    // are counted, so the result still holds after the keyring has been locked.
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return int(unlocked.size() + locked.size());
}

UserSettings &settings()
{
    return UserSettings::instance();
}

// Set only for the child process. Its presence, not its value, tells the test that it already runs
// in the private session.
const char *const privateKeyringVariable = "KESTRUNE_PRIVATE_KEYRING";
// Used twice, and both must agree: the daemon gets it to open the private keyring, and the locked
// test needs it to unlock that keyring again.
const QByteArray privateKeyringPassword = "kestrune-private";

} // namespace

class TestKeychainHelper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The attribute map travels inside a QVariant, so its type is registered with QtDBus
        // before the first itemCount.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The connection is tested first because a disconnected bus has no interface object to
        // ask.
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(secretsName))
            KESTRUNE_SKIP_FOR_WANT_OF(
                test::MachineNeed::SetUpTools, QStringLiteral("No Secret Service on the session bus"));
    }

    // Qt Test calls this after each test function and each data row, also after a failed one, so
    // no items pile up in the keyring.
    void cleanup()
    {
        for (const QString &account : std::as_const(m_accounts))
            SecretService::clear(account);
        m_accounts.clear();
    }

    void saveLoadOverwriteAndDelete()
    {
        test::TestEnvironment env;
        const QString account = freshAccount();
        // From here on a warning of any text fails the test, so the normal paths must stay silent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

        QCOMPARE(KeychainHelper::load(account), std::nullopt);
        QVERIFY2(!QFile::exists(env.settingsFile()), "a load of a missing key writes nothing");

        KeychainHelper::save(account, QStringLiteral("sk-first"));
        QCOMPARE(KeychainHelper::load(account), QStringLiteral("sk-first"));
        QCOMPARE(itemCount(account), 1);

        // Cyrillic, an emoji outside the basic plane and an e with a separate accent must come
        // back unit for unit; composing the accent into one character would fail the comparison.
        const QString second = QStringLiteral("sk-ключ-🔑-e\u0301");
        KeychainHelper::save(account, second);
        QCOMPARE(KeychainHelper::load(account), second);
        // Still one item: the second save replaced the first instead of adding another beside it.
        QCOMPARE(itemCount(account), 1);

        // An empty key is stored as such, and reads as no key.
        KeychainHelper::save(account, QString());
        QCOMPARE(itemCount(account), 1);
        QCOMPARE(KeychainHelper::load(account), std::nullopt);

        KeychainHelper::deleteKey(account);
        QCOMPARE(KeychainHelper::load(account), std::nullopt);
        QCOMPARE(itemCount(account), 0);
        // Deleting what is not there is silent.
        KeychainHelper::deleteKey(account);
    }

    void loadResolvesKeychainThenLegacyCopy_data()
    {
        // A null item or legacy value means none is stored.
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QByteArray>("legacy");
        QTest::addColumn<QByteArray>("loaded");
        QTest::addColumn<QByteArray>("itemAfter");
        QTest::addColumn<QByteArray>("legacyAfter");

        // The two differ only in isNull, which the test uses to tell "not stored" from "stored but
        // empty"; isEmpty is true for both.
        const QByteArray none;
        const QByteArray empty("");
        QTest::newRow("nothing") << none << none << none << none << none;
        QTest::newRow("legacy copy only")
            << none << QByteArray("sk-legacy") << QByteArray("sk-legacy") << QByteArray("sk-legacy") << none;
        // An empty legacy copy is no key: it is neither returned nor moved into the keyring, and
        // it stays in the settings.
        QTest::newRow("empty legacy copy") << none << empty << none << none << empty;
        QTest::newRow("empty item") << empty << none << none << empty << none;
        QTest::newRow("empty item and legacy copy")
            << empty << QByteArray("sk-legacy") << QByteArray("sk-legacy") << QByteArray("sk-legacy") << none;
        // These bytes can never occur in UTF-8. Such an item counts as no key, and the legacy copy
        // overwrites it.
        QTest::newRow("item that is not UTF-8 and legacy copy")
            << QByteArray("\xff\xfe") << QByteArray("sk-legacy") << QByteArray("sk-legacy") << QByteArray("sk-legacy")
            << none;
        // A usable item ends the search, so the legacy copy is neither read as the result nor
        // removed.
        QTest::newRow("item wins over legacy copy")
            << QByteArray("sk-item") << QByteArray("sk-legacy") << QByteArray("sk-item") << QByteArray("sk-item")
            << QByteArray("sk-legacy");
    }

    void loadResolvesKeychainThenLegacyCopy()
    {
        QFETCH(QByteArray, item);
        QFETCH(QByteArray, legacy);
        QFETCH(QByteArray, loaded);
        QFETCH(QByteArray, itemAfter);
        QFETCH(QByteArray, legacyAfter);
        test::TestEnvironment env;
        const QString account = freshAccount();
        const QString legacyKey = KeychainHelper::legacySettingsKey(account);
        // Pins the exact name, since a changed prefix would leave copies stored under the old one
        // unfound.
        QCOMPARE(legacyKey, QStringLiteral("kestrune.secure.") + account);
        // Stored below KeychainHelper, whose save takes a QString and could not produce the
        // invalid bytes, and would also remove a legacy copy.
        if (!item.isNull())
            QVERIFY(!SecretService::store(account, item));
        if (!legacy.isNull())
            settings().setValue(legacyKey, QString::fromUtf8(legacy));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

        const auto expected = loaded.isNull() ? std::nullopt : std::optional(QString::fromUtf8(loaded));
        QCOMPARE(KeychainHelper::load(account), expected);
        // The second load finds the same, now from the keychain when the copy moved in.
        QCOMPARE(KeychainHelper::load(account), expected);

        // Asks the layer below, because load gives the same answer for an empty item and a missing
        // one.
        const SecretService::LookupResult stored = SecretService::lookup(account);
        QCOMPARE(stored.status == SecretService::LookupResult::Status::Found, !itemAfter.isNull());
        // A null and an empty byte array compare equal here, so it is the status check above that
        // separates an empty item from none.
        QCOMPARE(stored.secret, itemAfter.isNull() ? QByteArray() : itemAfter);
        QCOMPARE(settings().contains(legacyKey), !legacyAfter.isNull());
        if (!legacyAfter.isNull())
            QCOMPARE(settings().string(legacyKey), QString::fromUtf8(legacyAfter));
    }

    void saveAndDeleteRemoveTheLegacyCopy()
    {
        test::TestEnvironment env;
        const QString account = freshAccount();
        const QString legacyKey = KeychainHelper::legacySettingsKey(account);

        settings().setValue(legacyKey, QStringLiteral("sk-plain"));
        KeychainHelper::save(account, QStringLiteral("sk-new"));
        QVERIFY(!settings().contains(legacyKey));
        QCOMPARE(KeychainHelper::load(account), QStringLiteral("sk-new"));

        // A plain copy left behind by an older version must not bring a deleted key back.
        settings().setValue(legacyKey, QStringLiteral("sk-plain"));
        KeychainHelper::deleteKey(account);
        QVERIFY(!settings().contains(legacyKey));
        QCOMPARE(KeychainHelper::load(account), std::nullopt);
    }

    void saveRefusesTextWithoutLosslessUtf8_data()
    {
        QTest::addColumn<QString>("value");
        // A lone surrogate has no UTF-8 form and would be replaced on conversion. A NUL can be
        // encoded, but whatever reads the key as a C string would see only "sk-a".
        QTest::newRow("lone surrogate") << (QStringLiteral("sk-") + QChar(0xD800));
        QTest::newRow("NUL inside") << QStringLiteral("sk-a").append(QChar(u'\0')).append(QStringLiteral("b"));
    }

    void saveRefusesTextWithoutLosslessUtf8()
    {
        QFETCH(QString, value);
        test::TestEnvironment env;
        const QString account = freshAccount();
        const QString legacyKey = KeychainHelper::legacySettingsKey(account);
        // The order matters: a successful save removes the legacy copy, so the copy has to be
        // planted afterwards.
        KeychainHelper::save(account, QStringLiteral("sk-old"));
        settings().setValue(legacyKey, QStringLiteral("sk-plain"));

        try {
            KeychainHelper::save(account, value);
            QFAIL("save did not throw");
        } catch (const KeychainError &error) {
            QCOMPARE(error.kind(), KeychainError::Kind::EncodingFailed);
        }
        // Both the old item and the legacy copy survive, so the refusal has to come before either
        // is touched.
        QCOMPARE(KeychainHelper::load(account), QStringLiteral("sk-old"));
        QCOMPARE(settings().string(legacyKey), QStringLiteral("sk-plain"));
    }

    // Locking the keyring makes the Secret Service refuse the write. That happens in a keyring
    // of its own (this program again, in a private D-Bus session), so the shared one stays open.
    void failedSaveKeepsTheOldKey()
    {
        // The child runs this same function and must branch off here, or it would start another
        // session in turn.
        if (qEnvironmentVariableIsSet(privateKeyringVariable)) {
            failedSaveInLockedKeyring();
            return;
        }
        const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (runSession.isEmpty() || keyring.isEmpty())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::SetUpTools,
                QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));

        test::TestEnvironment env;
        QTemporaryDir runtime;
        // A runtime directory is meant to be accessible to its owner alone.
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The daemon starts in the background with the password on its input. The loop then polls
        // for the service name up to 100 times with pauses of 0.05 s, so roughly five seconds or
        // more. "$0" is the first argument after the script, here the path of this program, and it
        // runs only this one test. Its status is saved before the kill, which would otherwise
        // overwrite it.
        const QString script = QStringLiteral(
            "printf %s \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock --components=secrets "
            ">/dev/null 2>&1 &\n"
            "for i in $(seq 1 100); do\n"
            "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' "
            "&& break\n"
            "  sleep 0.05\n"
            "done\n"
            "\"$0\" failedSaveKeepsTheOldKey; status=$?\n"
            "kill %1\n"
            "exit $status\n");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(privateKeyringVariable), QStringLiteral("1"));
        environment.insert(QStringLiteral("KEYRING_PASSWORD"), QString::fromLatin1(privateKeyringPassword));
        // Keeps the sockets of the private session apart from those of the user's own.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // Without a display nothing in the session can open a window, such as a password prompt
        // that would wait for an answer.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(runSession,
            {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"), script,
                QCoreApplication::applicationFilePath()});
        QVERIFY(test::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // A skipped test also ends with exit code 0, so only the PASS line proves that the child
        // really ran the check.
        QVERIFY2(output.contains("PASS   : TestKeychainHelper::failedSaveKeepsTheOldKey()"), output.constData());
    }

private:
    QString freshAccount()
    {
        // Unique per run, so parallel suites sharing the keyring never meet.
        const QString account
            = QStringLiteral("test_") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("_api_key");
        // Recorded before the caller can store anything, so cleanup also finds the account when
        // the test stops halfway.
        m_accounts.append(account);
        return account;
    }

    void failedSaveInLockedKeyring()
    {
        test::TestEnvironment env;
        const QString account = freshAccount();
        const QString legacyKey = KeychainHelper::legacySettingsKey(account);
        // Has to happen while the keyring is still open; this is the key that must survive the
        // failed save.
        KeychainHelper::save(account, QStringLiteral("sk-old"));
        QVERIFY(test::PrivateKeyring::lockDefaultCollection());

        try {
            KeychainHelper::save(account, QStringLiteral("sk-new"));
            QFAIL("save into a locked keyring did not throw");
        } catch (const KeychainError &error) {
            QCOMPARE(error.kind(), KeychainError::Kind::SaveFailed);
            QVERIFY(error.status() != 0);
            // Error texts may end up in logs, so the key must not appear in them.
            QVERIFY(!error.message().contains(QLatin1String("sk-new")));
        }
        // The search includes locked items, so this shows that the failed save neither dropped the
        // old item nor added one.
        QCOMPARE(itemCount(account), 1);

        // A legacy copy that cannot move in is still handed out, and kept for the next try.
        settings().setValue(legacyKey, QStringLiteral("sk-plain"));
        // The message is required as well as tolerated: Qt Test fails the function if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[KeychainHelper\\] Migration failed for key '")
                + QRegularExpression::escape(account) + QStringLiteral("': .+ — value retained in UserDefaults$")));
        QCOMPARE(KeychainHelper::load(account), QStringLiteral("sk-plain"));
        QCOMPARE(settings().string(legacyKey), QStringLiteral("sk-plain"));
        // Removed so that the last load depends on the keyring item alone.
        settings().remove(legacyKey);

        // A locked item cannot be read, so its content can be compared only after unlocking: it is
        // still the old key.
        QVERIFY(test::PrivateKeyring::unlockDefaultCollection(privateKeyringPassword));
        QCOMPARE(KeychainHelper::load(account), QStringLiteral("sk-old"));
    }

    // Accounts handed out since the last cleanup, whether or not an item was stored for them.
    QStringList m_accounts;
};

QTEST_GUILESS_MAIN(TestKeychainHelper)
#include "tst_KeychainHelper.moc"
