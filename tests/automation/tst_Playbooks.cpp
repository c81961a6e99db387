/*
 * Checks how launch writes the playbook files, when a stored content version lets it replace a
 * user's edit, and how the heartbeat prompt and agent playbook text are read. The file tests build
 * a TestEnvironment, arrange files and the stored version, call Playbooks, then compare bytes on
 * disk with the built-in text. Order matters: the edits and the changed version have to be in
 * place before the second ensureHeartbeatFile() call that they are meant to influence.
 */
#include "automation/Playbooks.h"
#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace kestrune;

namespace {

// Settings key of the content version. The tests expect 3 after a launch and use 2 as an older
// one, so raising the version means changing both numbers below.
const QString kVersionKey = QStringLiteral("playbookContentVersion");

QString playbookPath(const QString &fileName)
{
    return Playbooks::directory() + u'/' + fileName;
}

// The parent folder has to exist, because QFile creates none. A failed check here returns from
// this helper, not from the calling test, which runs on with the failure recorded.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty array as an empty file, so callers must
// compare with text known not to be empty.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray shipped(const QString &fileName)
{
    return Playbooks::builtInText(fileName).toUtf8();
}

// Flushes first so that lines just logged are among those read back. The large limit keeps early
// errors from being cut off.
QStringList errorLines()
{
    DiagnosticLogger::flush();
    QStringList lines = DiagnosticLogger::recentLines(100000);
    lines.removeIf([](const QString &line) { return !line.contains(QLatin1String("[ERROR]")); });
    return lines;
}

} // namespace

// The playbook files written at launch with their content version, and the heartbeat prompt.
class TstPlaybooks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartWritesEveryFile()
    {
        test::TestEnvironment env;
        Playbooks::ensureHeartbeatFile();

        QCOMPARE(Playbooks::fileNames().size(), 6);
        for (const QString &fileName : Playbooks::fileNames()) {
            // Without this check a missing file and an empty built-in text would compare as equal.
            QVERIFY(!shipped(fileName).isEmpty());
            QCOMPARE(readBytes(playbookPath(fileName)), shipped(fileName));
        }
        // The default of 0 makes a version that was not stored fail here.
        QCOMPARE(UserSettings::instance().integer(kVersionKey, 0), 3);
        QVERIFY(errorLines().isEmpty());
    }

    void contentVersionDecidesOverEdits_data()
    {
        QTest::addColumn<QVariant>("storedVersion"); // invalid: never stored
        QTest::addColumn<bool>("editKept");
        QTest::newRow("current version keeps the edit") << QVariant(3) << true;
        QTest::newRow("older version replaces it") << QVariant(2) << false;
        QTest::newRow("no version replaces it") << QVariant() << false;
    }

    // Starts once, edits three files, sets the stored version back or leaves it current, then
    // starts again. With 2 stored, WEB_SAFETY.md returns to its built-in text while SITES.md and
    // HEARTBEAT.md keep the edit; with 3 stored, all three keep it.
    void contentVersionDecidesOverEdits()
    {
        QFETCH(QVariant, storedVersion);
        QFETCH(bool, editKept);
        test::TestEnvironment env;
        Playbooks::ensureHeartbeatFile();
        const QByteArray edit = "---\nname: Web Safety\n---\n\nMy own rules.";
        for (const QString &fileName :
            {QStringLiteral("WEB_SAFETY.md"), QStringLiteral("SITES.md"), QStringLiteral("HEARTBEAT.md")})
            writeBytes(playbookPath(fileName), edit);
        // The first start has already stored 3, so the row without a version must remove the key;
        // skipping the step would test the current version again.
        if (storedVersion.isValid())
            UserSettings::instance().setValue(kVersionKey, storedVersion);
        else
            UserSettings::instance().remove(kVersionKey);

        Playbooks::ensureHeartbeatFile();

        QCOMPARE(readBytes(playbookPath(QStringLiteral("WEB_SAFETY.md"))),
            editKept ? edit : shipped(QStringLiteral("WEB_SAFETY.md")));
        // The user's own files are never replaced.
        QCOMPARE(readBytes(playbookPath(QStringLiteral("SITES.md"))), edit);
        QCOMPARE(readBytes(playbookPath(QStringLiteral("HEARTBEAT.md"))), edit);
        // The second start also brings the stored version up to 3, so the next one will respect
        // edits made from then on.
        QCOMPARE(UserSettings::instance().integer(kVersionKey, 0), 3);
    }

    // The version is already current at the second start, so files come back because they are
    // missing, not because the version changed. This includes the user's own files.
    void deletedFilesReturn()
    {
        test::TestEnvironment env;
        Playbooks::ensureHeartbeatFile();
        for (const QString &fileName : Playbooks::fileNames())
            QVERIFY(QFile::remove(playbookPath(fileName)));

        Playbooks::ensureHeartbeatFile();

        for (const QString &fileName : Playbooks::fileNames())
            QCOMPARE(readBytes(playbookPath(fileName)), shipped(fileName));
    }

    void aFileThatCannotBeWrittenIsLoggedAndTheRestWritten()
    {
        test::TestEnvironment env;
        // A folder in the file's place: no write can replace it, whoever runs the test.
        QVERIFY(QDir().mkpath(playbookPath(QStringLiteral("WEB_MONITORS.md"))));

        Playbooks::ensureHeartbeatFile();

        const QStringList errors = errorLines();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(QStringLiteral("[ERROR] [Playbooks] Failed to write WEB_MONITORS.md: ")),
            qPrintable(errors[0]));
        for (const QString &fileName : Playbooks::fileNames()) {
            if (fileName != QLatin1String("WEB_MONITORS.md"))
                QCOMPARE(readBytes(playbookPath(fileName)), shipped(fileName));
        }
        // One failed file does not hold back the version: it is stored as 3 all the same.
        QCOMPARE(UserSettings::instance().integer(kVersionKey, 0), 3);
    }

    void heartbeatPrompt_data()
    {
        QTest::addColumn<QByteArray>("file"); // null: no file; "<dir>": a folder in its place
        QTest::addColumn<bool>("builtIn");
        QTest::newRow("missing") << QByteArray() << true;
        QTest::newRow("edited, front matter and all, word for word")
            << QByteArray("---\nname: Mine\n---\n\n  Check the backups.\n\n") << false;
        QTest::newRow("blank") << QByteArray(" \n\t\n") << true;
        // An empty but non-null array, so a file of zero bytes is written; the "missing" row
        // writes none.
        QTest::newRow("empty") << QByteArray("") << true;
        // The byte 0xFF occurs in no valid UTF-8, so the whole file is passed over for the
        // built-in prompt.
        QTest::newRow("not UTF-8") << QByteArray("Check \xff the backups") << true;
        QTest::newRow("unreadable") << QByteArray("<dir>") << true;
    }

    // No start comes first, so the prompt is read from exactly what the row put there.
    void heartbeatPrompt()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, builtIn);
        test::TestEnvironment env;
        const QString path = playbookPath(QStringLiteral("HEARTBEAT.md"));
        if (file == "<dir>")
            QVERIFY(QDir().mkpath(path));
        else if (!file.isNull())
            writeBytes(path, file);

        QCOMPARE(Playbooks::heartbeatPrompt(),
            builtIn ? Playbooks::builtInText(QStringLiteral("HEARTBEAT.md")) : QString::fromUtf8(file));
    }

    void agentPlaybookReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("body");
        QTest::newRow("name and trimmed body") << "---\nname: Other\nversion: 2\n---\n\n  Be brief.\n\n"
                                               << "Other"
                                               << "Be brief.";
        QTest::newRow("no name") << "---\nversion: 2\n---\nBody"
                                 << "Kestrune"
                                 << "Body";
        // A body of nothing but white space counts as no body and gives the fallback prompt.
        QTest::newRow("white-space body") << "---\nname: Kestrune\n---\n \n\t\n"
                                          << "Kestrune" << Playbooks::fallbackPrompt();
    }

    // Works on a string alone, so it needs no test environment. QTEST compares with the column of
    // the given name in the current row.
    void agentPlaybookReading()
    {
        QFETCH(QString, text);
        const AgentPlaybook playbook = Playbooks::parseAgentPlaybook(text);
        QTEST(playbook.name, "name");
        QTEST(playbook.body, "body");
    }
};

QTEST_GUILESS_MAIN(TstPlaybooks)
#include "tst_Playbooks.moc"
