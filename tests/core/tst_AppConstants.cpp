/*
 * Checks the app's folders and addresses against a test environment that supplies the home and
 * data folders. Asking for a folder also creates it, so the tests look at the disk after each call
 * as well as at the returned path. The browser project folder is different: it is read from the
 * user settings and falls back to a place under home.
 */
#include "core/AppConstants.h"
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace kestrune;

class TestAppConstants : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void foldersLiveUnderTheDataHomeAndComeBack()
    {
        test::TestEnvironment env;
        const QString support = AppConstants::appSupportDirectory();
        QCOMPARE(support, env.dataHome() + QStringLiteral("/Kestrune"));
        QVERIFY(QFileInfo(support).isDir());
        // A second call finds the folder in place and must give the same answer.
        QCOMPARE(AppConstants::appSupportDirectory(), support);

        QVERIFY(QDir(support).removeRecursively());
        // Asking only for a sub-folder brings the parent back too.
        QCOMPARE(AppConstants::memoryDirectory(), support + QStringLiteral("/memory"));
        QVERIFY(QFileInfo(support + QStringLiteral("/memory")).isDir());
        QCOMPARE(AppConstants::playbooksDirectory(), support + QStringLiteral("/playbooks"));
        QVERIFY(QFileInfo(support + QStringLiteral("/playbooks")).isDir());
        QCOMPARE(AppConstants::dotDirectory(), env.home() + QStringLiteral("/.kestrune"));
        QVERIFY(QFileInfo(env.home() + QStringLiteral("/.kestrune")).isDir());
    }

    void aFileInTheWayIsReportedAndThePathStillReturned()
    {
        test::TestEnvironment env;
        QFile blocker(env.dataHome() + QStringLiteral("/Kestrune"));
        // An empty file now occupies the folder's path, so the folder cannot be created there.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The expected warning has to be announced before the call that causes it. The test also
        // fails if the warning does not come, so this line checks the report itself.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[AppConstants\\] Failed to create Application Support "
                                                               "directory at .*/Kestrune: .+")));
        QCOMPARE(AppConstants::appSupportDirectory(), env.dataHome() + QStringLiteral("/Kestrune"));
    }

    void fixedAddressesAndTheBrowserProjectFolder()
    {
        test::TestEnvironment env;
        QCOMPARE(AppConstants::daemonHealthURL(), QStringLiteral("http://127.0.0.1:8766/health"));
        QCOMPARE(AppConstants::quilletHealthURL(), QStringLiteral("http://127.0.0.1:8765/health"));
        // Just the end of the address is compared, so its host can change without touching this
        // test.
        QVERIFY(AppConstants::updateFeedURL().endsWith(QStringLiteral("/updates/latest.json")));
        QCOMPARE(AppConstants::browserProjectDir(), env.home() + QStringLiteral("/apps/Browser"));
        // An empty setting is a value of its own and does not bring the default back. The default
        // checked above applies while nothing is set.
        UserSettings::instance().setValue(QStringLiteral("browserProjectDir"), QString());
        QCOMPARE(AppConstants::browserProjectDir(), QString());
        UserSettings::instance().setValue(QStringLiteral("browserProjectDir"), QStringLiteral("/opt/b"));
        QCOMPARE(AppConstants::browserProjectDir(), QStringLiteral("/opt/b"));
    }
};

QTEST_GUILESS_MAIN(TestAppConstants)
#include "tst_AppConstants.moc"
