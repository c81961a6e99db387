/*
 * Drives Autostart against a desktop entry in a throwaway environment and checks both what it
 * writes and what it reads back. One group enables a program at an awkward path, takes the Exec
 * line apart again and runs the result. Another writes entries by hand and checks the status read
 * from them. The rest cover removal and a folder that cannot be written. Each test builds its own
 * TestEnvironment before touching Autostart, because entryPath() resolves inside it and one test's
 * entry must not show in the next.
 */
#include "platform/Autostart.h"
#include "support/AnotherUser.h"
#include "support/ChildOutput.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A program at `path` that records that it ran, in `marker`.
void writeProgram(const QString &path, const QString &marker)
{
    // Several names hold a slash, so the program sits in a folder that has to exist first: for
    // `bin/kestrune` that is `bin` under the home folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed QVERIFY leaves only this helper. The calling test is marked as failed but still
    // runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n");
    // Closed before it is run: the script must be on disk in full, and Linux refuses to execute a
    // file that is still open for writing.
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Returns what follows `Exec=` on the first line that starts with it, still quoted and escaped, in
// whatever group that line stands. The result is empty both for an unreadable file and for one
// without such a line.
QString execValue(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

void writeEntry(const QByteArray &text)
{
    QDir().mkpath(QFileInfo(Autostart::entryPath()).absolutePath());
    QFile file(Autostart::entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text reaches the disk when `file` goes out of scope, so it is complete by the time the
    // caller asks for the status.
    file.write(text);
}

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void execNamesAnAwkwardPathThatRuns_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("space and quote") << QStringLiteral("My \"Apps\"/kest rune");
        // This makes a folder `a$b` and in it a program named `` `c`\d e ``, after C++ has turned
        // the double backslash into one.
        QTest::newRow("dollar, backtick, backslash") << QStringLiteral("a$b/`c`\\d e");
        QTest::newRow("percent") << QStringLiteral("100% sure/kestrune");
        QTest::newRow("plain") << QStringLiteral("bin/kestrune");
    }
    void execNamesAnAwkwardPathThatRuns()
    {
        QFETCH(QString, name);
        TestEnvironment env;
        const QString program = env.home() + u'/' + name;
        const QString marker = env.root() + QStringLiteral("/ran");
        writeProgram(program, marker);

        Autostart::enable(program);
        QCOMPARE(Autostart::entryPath(), env.root() + QStringLiteral("/config/autostart/kestrune.desktop"));
        QCOMPARE(Autostart::status(), Autostart::Status::Enabled);
        const QStringList arguments = Autostart::splitExec(execValue(Autostart::entryPath()));
        // A one-element list shows that the spaces in the path did not split it and that no quote
        // or escape was left behind.
        QCOMPARE(arguments, QStringList {program});

        // The parsed line starts the program itself.
        QProcess process;
        process.start(arguments.first(), arguments.mid(1));
        QVERIFY2(process.waitForFinished(::kestrune::test::scaledTimeout(10000)) && process.exitCode() == 0,
            qPrintable(howItEnded(process)));
        QVERIFY(QFile::exists(marker));
        // The marker has to go, or the check after the second launch would pass on the file left
        // by the first.
        QFile::remove(marker);

        // And so does the desktop's own launcher, where one is installed. GLib looks for the
        // program before it turns "%%" back into "%", so it cannot start such a path.
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty() || name.contains(u'%'))
            return;
        QProcess launch;
        launch.start(gio, {QStringLiteral("launch"), Autostart::entryPath()});
        QVERIFY2(launch.waitForFinished(::kestrune::test::scaledTimeout(10000)) && launch.exitCode() == 0,
            qPrintable(howItEnded(launch)));
        // The launcher can end before the program it started has written its marker, so the file
        // is waited for.
        QVERIFY(waitUntil([&] { return QFile::exists(marker); }));
    }

    void statusReadsTheEntry_data()
    {
        QTest::addColumn<QByteArray>("text"); // null: no file
        QTest::addColumn<int>("expected");
        const QByteArray head = "[Desktop Entry]\nType=Application\nExec=kestrune\n";
        QTest::newRow("no entry") << QByteArray() << int(Autostart::Status::NotRegistered);
        QTest::newRow("plain entry") << head << int(Autostart::Status::Enabled);
        QTest::newRow("Hidden=true") << head + "Hidden=true\n" << int(Autostart::Status::Disabled);
        QTest::newRow("Hidden=false") << head + "Hidden=false\n" << int(Autostart::Status::Enabled);
        QTest::newRow("GNOME switch off") << head + "X-GNOME-Autostart-enabled=false\n"
                                          << int(Autostart::Status::Disabled);
        QTest::newRow("GNOME switch on") << head + "X-GNOME-Autostart-enabled=true\n"
                                         << int(Autostart::Status::Enabled);
        // Hidden counts only inside the `[Desktop Entry]` group. Here it belongs to an action's
        // group, and the entry stays enabled.
        QTest::newRow("Hidden in another group") << head + "[Desktop Action x]\nHidden=true\n"
                                                 << int(Autostart::Status::Enabled);
    }
    void statusReadsTheEntry()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        TestEnvironment env;
        if (!text.isNull())
            writeEntry(text);
        QCOMPARE(int(Autostart::status()), expected);
    }

    void disableRemovesTheEntry()
    {
        TestEnvironment env;
        Autostart::disable(); // nothing there: nothing to do
        Autostart::enable(QStringLiteral("/usr/bin/kestrune"));
        QVERIFY(Autostart::isEnabled());
        Autostart::disable();
        QVERIFY(!QFile::exists(Autostart::entryPath()));
        QCOMPARE(Autostart::status(), Autostart::Status::NotRegistered);
    }

    void anUnwritableFolderThrowsItsReason_data()
    {
        QTest::addColumn<bool>("fileInTheWay");
        QTest::newRow("a file where the folder goes") << true;
        QTest::newRow("read-only folder") << false;
    }
    void anUnwritableFolderThrowsItsReason()
    {
        QFETCH(bool, fileInTheWay);
        if (!fileInTheWay)
            KESTRUNE_AS_ANOTHER_USER_WHERE_ROOT(); // file permissions do not bind root
        TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/config/autostart");
        if (fileInTheWay) {
            // Opening for writing creates an empty file under the folder's own name, so no folder
            // can be made there.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(folder));
            // Without the write bit the folder can still be listed and entered, but no file can be
            // created in it.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        // Stays empty if enable() returns without throwing, which the check for a non-empty reason
        // then reports.
        QString reason;
        try {
            Autostart::enable(QStringLiteral("/usr/bin/kestrune"));
        } catch (const AutostartError &error) {
            reason = error.message();
        }
        // Done before the checks, since a failed one returns from the test at once and would skip
        // it.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!reason.isEmpty());
        QVERIFY2(reason.contains(folder), qPrintable(reason));
        QCOMPARE(Autostart::status(), Autostart::Status::NotRegistered);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_Autostart.moc"
