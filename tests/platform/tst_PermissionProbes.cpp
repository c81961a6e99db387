#include "platform/PermissionProbes.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using PermissionProbes::PrivacyPane;
// Lets the enum be stored in the test data table. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(PermissionProbes::PrivacyPane)

namespace {

// A stand-in settings program that records its arguments in `<name>.args` beside itself.
void installProgram(const QString &folder, const QString &name)
{
    const QString path = folder + u'/' + name;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\necho \"$@\" > \"%1.args\"\n").arg(path).toUtf8());
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

} // namespace

class TstPermissionProbes : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QByteArray m_savedPath;
    QString m_bin;

private Q_SLOTS:
    // Runs before each row, so programs installed for one row are not found in the next.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_savedPath = qgetenv("PATH");
        m_bin = m_env->root() + QStringLiteral("/bin");
        QDir().mkpath(m_bin);
        qputenv("PATH", QFile::encodeName(m_bin));
    }
    void cleanup()
    {
        // cleanup() also runs after a failed test, so PATH does not go on pointing at a deleted
        // folder.
        qputenv("PATH", m_savedPath);
        m_env.reset();
    }

    void fullDiskAccessIsNotAThingOnLinux() { QVERIFY(PermissionProbes::hasFullDiskAccess()); }

    void paneToProgram_data()
    {
        QTest::addColumn<PrivacyPane>("pane");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("command"); // program name and arguments; empty: nothing opens

        const QStringList both {"gnome-control-center", "systemsettings"};
        QTest::newRow("microphone, GNOME first")
            << PrivacyPane::Microphone << both << QStringList {"gnome-control-center", "sound"};
        QTest::newRow("microphone, KDE") << PrivacyPane::Microphone << QStringList {"systemsettings"}
                                         << QStringList {"systemsettings", "kcm_pulseaudio"};
        QTest::newRow("microphone, no settings program") << PrivacyPane::Microphone << QStringList() << QStringList();
        // For this pane and the three below, both programs are installed and still none may be
        // chosen.
        QTest::newRow("full disk access") << PrivacyPane::AllFiles << both << QStringList();
        QTest::newRow("accessibility") << PrivacyPane::Accessibility << both << QStringList();
        QTest::newRow("screen capture") << PrivacyPane::ScreenCapture << both << QStringList();
        QTest::newRow("automation") << PrivacyPane::Automation << both << QStringList();
    }

    void paneToProgram()
    {
        QFETCH(PrivacyPane, pane);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, command);
        for (const QString &name : installed)
            installProgram(m_bin, name);

        const std::optional<QStringList> found = PermissionProbes::settingsCommand(pane);
        QCOMPARE(found.has_value(), !command.isEmpty());
        if (found) {
            // The program comes back as a full path, not as the bare name that was looked up.
            QCOMPARE(found->first(), m_bin + u'/' + command.first());
            QCOMPARE(found->mid(1), command.mid(1));
        }
        QCOMPARE(PermissionProbes::openPrivacySettings(pane), !command.isEmpty());
        if (!command.isEmpty()) {
            const QString args = m_bin + u'/' + command.first() + QStringLiteral(".args");
            // The program is not waited for, and the shell creates the file empty before echo
            // fills it. Waiting for a size above zero avoids reading it too early.
            QVERIFY(waitUntil([&] { return QFile(args).size() > 0; }));
            QFile file(args);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // echo ends its line with a newline, which trimmed() removes: `sound\n` becomes
            // `sound`.
            QCOMPARE(file.readAll().trimmed(), command.mid(1).join(u' ').toUtf8());
        }
    }
};

QTEST_GUILESS_MAIN(TstPermissionProbes)
#include "tst_PermissionProbes.moc"
