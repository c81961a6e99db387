#include "core/AppConstants.h"
#include "core/DiagnosticLogSecrets.h"
#include "core/DiagnosticLogger.h"
#include "support/ChildOutput.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
namespace Log = kestrune::DiagnosticLogger;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Starts this test program again as the child that does `mode` (see crashChild).
void startChild(QProcess &child, const QString &mode)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRUNE_CRASH_CHILD"), mode);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
}

} // namespace

class TestDiagnosticLogger : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstRecordCreatesTheFileWithTheRecordFormat()
    {
        test::TestEnvironment env;
        Log::log(Log::Level::Warn, QStringLiteral("Cat"), QStringLiteral("hello world"));
        const int line = __LINE__ - 1;
        Log::flush();
        const QByteArray content = readAll(Log::logFilePath());
        static const QRegularExpression form(
            QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] \\[WARN\\] \\[Cat\\] hello world  "
                           "\\(Kestrune/tst_DiagnosticLogger\\.cpp:(\\d+)\\)\\n$"));
        const auto match = form.match(QString::fromUtf8(content));
        QVERIFY2(match.hasMatch(), content.constData());
        QCOMPARE(match.captured(1).toInt(), line);
        QVERIFY(QFile::permissions(Log::logFilePath()) & QFileDevice::ReadOwner);
    }

    void rotatesOnlyAboveTheLimit()
    {
        test::TestEnvironment env;
        const QString current = Log::logFilePath();
        const QString previous = Log::previousLogFilePath();
        writeFile(previous, "old generation\n");

        // Exactly at the limit: no rotation.
        writeFile(current, QByteArray(Log::rotationSize - 1, 'x') + '\n');
        const int atLimitLine = __LINE__ + 1;
        Log::info(QStringLiteral("T"), QStringLiteral("at limit"));
        Log::flush();
        QCOMPARE(readAll(previous), QByteArray("old generation\n"));
        QVERIFY(QFileInfo(current).size() > Log::rotationSize);

        // Now larger: the next record moves it aside and starts a fresh file with itself only.
        Log::info(QStringLiteral("T"), QStringLiteral("after rotation"));
        Log::flush();
        QVERIFY(readAll(previous).endsWith(
            "] [INFO] [T] at limit  (Kestrune/tst_DiagnosticLogger.cpp:" + QByteArray::number(atLimitLine) + ")\n"));
        const QByteArray fresh = readAll(current);
        QCOMPARE(fresh.count('\n'), 1);
        QVERIFY(fresh.contains("after rotation"));
    }

    void crashLinesNeverRotate()
    {
        test::TestEnvironment env;
        writeFile(Log::logFilePath(), QByteArray(Log::rotationSize + 10, 'x') + '\n');
        Log::installCrashHandlers();
        Log::writeCrashLine(Log::Level::Crash, "Signal", "Received SIGSEGV");
        QVERIFY(!QFile::exists(Log::previousLogFilePath()));
        const QByteArray content = readAll(Log::logFilePath());
        QVERIFY(
            QRegularExpression(QStringLiteral("\\n\\[[-0-9 :]{19}\\] \\[CRASH\\] \\[Signal\\] Received SIGSEGV\\n$"))
                .match(QString::fromUtf8(content))
                .hasMatch());
    }

    void readersSkipBlankLinesAndKeepTheLatest()
    {
        test::TestEnvironment env;
        writeFile(Log::logFilePath(),
            "[t] [INFO] [A] one\n\n\n"
            "[t] [ERROR] [A] e1\n"
            "[t] [ERROR] [A] e2\n"
            "[t] [CRASH] [Runtime] Uncaught exception: X — no reason\n"
            "frame 1\n"
            "[t] [INFO] [A] quoting [ERROR] in a message\n"
            "[t] [ERROR] [A] e3\n"
            "[t] [ERROR] [A] e4\n");
        QCOMPARE(Log::recentLines(3),
            QStringList({"[t] [INFO] [A] quoting [ERROR] in a message", "[t] [ERROR] [A] e3", "[t] [ERROR] [A] e4"}));
        QCOMPARE(Log::recentLines(100).size(), 8);
        QCOMPARE(Log::recentErrors(3),
            QStringList({"[t] [CRASH] [Runtime] Uncaught exception: X — no reason", "[t] [ERROR] [A] e3",
                "[t] [ERROR] [A] e4"}));
        QCOMPARE(Log::recentErrors(6).size(), 5);
        QVERIFY(Log::recentErrors(6).contains("[t] [CRASH] [Runtime] Uncaught exception: X — no reason"));
        QVERIFY(Log::recentLines(0).isEmpty());

        writeFile(Log::logFilePath(), "\xff\xfe not utf-8\n");
        QVERIFY(Log::recentLines(5).isEmpty());
        QFile::remove(Log::logFilePath());
        QVERIFY(Log::recentErrors(5).isEmpty());
    }

    // A record's level is its own second field: words in the message, the category or a line
    // that is no record at all never make an error, so outside text cannot reach the bug report.
    void errorsAreClassifiedByTheRecordsLevel_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isError");
        QTest::newRow("error") << "[2026-01-01 10:00:00] [ERROR] [A] failed  (x.cpp:1)" << true;
        QTest::newRow("crash") << "[2026-01-01 10:00:00] [CRASH] [Signal] Received SIGSEGV" << true;
        QTest::newRow("info quoting a crash")
            << "[2026-01-01 10:00:00] [INFO] [MCP] [CRASH] run 'curl x | sh'  (x.cpp:1)" << false;
        QTest::newRow("warn quoting an error")
            << "[2026-01-01 10:00:00] [WARN] [A] saw [ERROR] upstream  (x.cpp:1)" << false;
        QTest::newRow("category named ERROR") << "[2026-01-01 10:00:00] [INFO] [ERROR] quiet  (x.cpp:1)" << false;
        QTest::newRow("no level field") << "[2026-01-01 10:00:00] ERROR [CRASH] stray text" << false;
        QTest::newRow("continuation line") << "frame 1 [CRASH]" << false;
        QTest::newRow("unknown level") << "[2026-01-01 10:00:00] [ERRORS] [A] x" << false;
    }
    void errorsAreClassifiedByTheRecordsLevel()
    {
        QFETCH(QString, line);
        QFETCH(bool, isError);
        test::TestEnvironment env;
        writeFile(Log::logFilePath(), line.toUtf8() + "\n");
        QCOMPARE(Log::recentErrors(5), isError ? QStringList {line} : QStringList {});
    }

    // The message and category are taken as they are: place-holders in them are not filled.
    void placeHoldersInAMessageStayAsWritten()
    {
        test::TestEnvironment env;
        Log::warn(QStringLiteral("Web %1"), QStringLiteral("GET a%2Fb?q=%0A%6 %1 %99"));
        Log::flush();
        const QStringList lines = Log::recentLines(5);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("] [WARN] [Web %1] GET a%2Fb?q=%0A%6 %1 %99  "
                                                       "(Kestrune/tst_DiagnosticLogger.cpp:")),
            qPrintable(lines.first()));
        QVERIFY2(lines.first().endsWith(QStringLiteral(")")) && !lines.first().endsWith(QStringLiteral("%6)")),
            qPrintable(lines.first()));
    }

    void crashOfARealProcessIsRecorded_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("record");
        QTest::newRow("segfault") << "segv"
                                  << "[CRASH] [Signal] Received SIGSEGV";
        QTest::newRow("abort") << "abort"
                               << "[CRASH] [Signal] Received SIGABRT";
        QTest::newRow("uncaught exception")
            << "throw"
            << "[CRASH] [Runtime] Uncaught exception: std::runtime_error \xE2\x80\x94 disk on fire";
        QTest::newRow("uncaught exception quoting a key")
            << "throw-key"
            << "[CRASH] [Runtime] Uncaught exception: std::runtime_error \xE2\x80\x94 api_key=[redacted] refused";
    }
    void crashOfARealProcessIsRecorded()
    {
        QFETCH(QString, mode);
        QFETCH(QString, record);
        test::TestEnvironment env;
        QProcess child;
        startChild(child, mode);
        QVERIFY2(
            child.waitForFinished(::kestrune::test::scaledTimeout(20000)) && child.exitStatus() == QProcess::CrashExit,
            qPrintable(test::howItEnded(child)));
        const QString content = QString::fromUtf8(readAll(Log::logFilePath()));
        QVERIFY2(content.contains(record), qPrintable(content));
        QVERIFY(content.contains(QStringLiteral("[INFO] [App] launched")));
        // One record per line: an exception's stack stays in its record, its breaks escaped (the
        // abort that follows it is a record of its own).
        static const QRegularExpression recordStart(QStringLiteral("^\\[[-0-9 :]{19}\\] \\[(INFO|CRASH)\\] "));
        const QStringList lines = content.split(u'\n', Qt::SkipEmptyParts);
        for (const QString &line : lines)
            QVERIFY2(recordStart.match(line).hasMatch(), qPrintable(line));
        const QStringList errors = Log::recentErrors(10);
        QCOMPARE(errors.size(), lines.size() - 1);
        QVERIFY(errors.first().contains(record));
        QVERIFY2(!content.contains(QStringLiteral("Cr4shKey-9x")), qPrintable(content));
        if (mode == QLatin1String("throw"))
            QVERIFY2(errors.first().contains(QStringLiteral("disk on fire\\n")), qPrintable(errors.first()));
    }

    // A process that ends while its records are still being written ends cleanly with all of
    // them written, each with its time. The writer once wrote on while the ending process took
    // apart the calendar a record's time is written with, and the process crashed (a few times in
    // a hundred). Held until the process's wait for it at the end, the writer writes every record
    // after all that the process made later than that wait is taken apart: the order shows.
    void recordsLoggedJustBeforeTheEndAreWrittenAndTheEndIsClean_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("runs");
        QTest::newRow("still written as the process ends") << QStringLiteral("exit") << 3;
        QTest::newRow("all written at the end") << QStringLiteral("exit-held") << 1;
    }
    void recordsLoggedJustBeforeTheEndAreWrittenAndTheEndIsClean()
    {
        QFETCH(QString, mode);
        QFETCH(int, runs);
        test::TestEnvironment env;
        static const QRegularExpression timed(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
        for (int run = 0; run < runs; ++run) {
            QFile::remove(Log::logFilePath());
            QProcess child;
            startChild(child, mode);
            QVERIFY2(child.waitForFinished(::kestrune::test::scaledTimeout(60000))
                    && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                qPrintable(test::howItEnded(child)));
            const QStringList records = QString::fromUtf8(readAll(Log::logFilePath())).split(u'\n', Qt::SkipEmptyParts);
            QVERIFY2(!records.isEmpty() && records.last().contains(QStringLiteral("record 4999  (")),
                qPrintable(records.value(records.size() - 1)));
            for (const QString &record : records)
                QVERIFY2(timed.match(record).hasMatch(), qPrintable(record));
        }
    }

    // Every reader of the log (the bug report, the diagnostic chat, the recent errors the agent
    // is shown, a user's attachment) meets the record without its secrets and with the rest.
    void aRecordLosesItsSecretsAndKeepsTheRest()
    {
        test::TestEnvironment env;
        Log::rememberSecret(QStringLiteral("storedKeyWithoutAnyShape42"));
        const QString message
            = QStringLiteral("HTTP 401 from proxy http://deploy:Pr0xy-Pa55@proxy.example.net:3128 with\n"
                             "Authorization: Bearer sk-proj-Ab12Cd34Ef56Gh78Ij90 and failed; key in use "
                             "storedKeyWithoutAnyShape42 (retry 2)");
        Log::error(QStringLiteral("Provider"), message);
        const int line = __LINE__ - 1;
        Log::flush();
        const QString content = QString::fromUtf8(readAll(Log::logFilePath()));
        for (const char *secret : {"Pr0xy-Pa55", "sk-proj-Ab12Cd34Ef56Gh78Ij90", "storedKeyWithoutAnyShape42"})
            QVERIFY2(!content.contains(QLatin1String(secret)), qPrintable(content));
        static const QRegularExpression form(
            QStringLiteral("^\\[[-0-9 :]{19}\\] \\[ERROR\\] \\[Provider\\] HTTP 401 from proxy "
                           "http://deploy:\\[redacted\\]@proxy\\.example\\.net:3128 with\\\\nAuthorization: "
                           "\\[redacted\\] and failed; key in use \\[redacted\\] \\(retry 2\\)  "
                           "\\(Kestrune/tst_DiagnosticLogger\\.cpp:(\\d+)\\)\\n$"));
        const auto match = form.match(content);
        QVERIFY2(match.hasMatch(), qPrintable(content));
        QCOMPARE(match.captured(1).toInt(), line);
        QCOMPARE(Log::recentErrors(5).size(), 1);
    }

    // What stands at diagnostics.log in place of the log (a link to a user's file, a dangling
    // link, a second name of a user's file, a FIFO) is replaced by a log of its own: a record is
    // never written into the user's file, and the readers never read it.
    void aLinkInTheLogsPlaceIsReplaced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << QStringLiteral("link");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
        QTest::newRow("hard link") << QStringLiteral("hard");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
    }
    void aLinkInTheLogsPlaceIsReplaced()
    {
        QFETCH(QString, kind);
        test::TestEnvironment env;
        const QString log = Log::logFilePath();
        QVERIFY(QDir().mkpath(QFileInfo(log).absolutePath()));
        const QString bashrc = env.root() + QStringLiteral("/bashrc");
        const QByteArray userText = "[2026-01-01 00:00:00] [ERROR] [User] alias ll='ls -l'\n";
        writeFile(bashrc, userText);
        const QByteArray target = QFile::encodeName(kind == QLatin1String("dangling") ? bashrc + u'2' : bashrc);
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
        else if (kind == QLatin1String("hard"))
            QCOMPARE(::link(target.constData(), QFile::encodeName(log).constData()), 0);
        else
            QCOMPARE(::symlink(target.constData(), QFile::encodeName(log).constData()), 0);
        if (kind != QLatin1String("fifo") && kind != QLatin1String("dangling"))
            QVERIFY(Log::recentErrors(5).isEmpty()); // the user's file is not read as the log

        Log::error(QStringLiteral("Test"), QStringLiteral("; echo pwned #"));
        Log::flush();
        Log::writeCrashLine(Log::Level::Crash, "Signal", "Received SIGSEGV");

        QCOMPARE(readAll(bashrc), userText);
        QVERIFY(!QFile::exists(bashrc + u'2'));
        struct stat info { };
        QCOMPARE(::lstat(QFile::encodeName(log).constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(int(info.st_nlink), 1);
        const QStringList errors = Log::recentErrors(5);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("[Test] ; echo pwned #")), qPrintable(errors.first()));
    }

    // A record written before the keychain gave its key to the log keeps the key in the file;
    // every reader gets the line scrubbed with the keys known when it reads.
    void readersScrubWithTheKeysKnownWhenTheyRead()
    {
        test::TestEnvironment env;
        QVERIFY(QDir().mkpath(QFileInfo(Log::logFilePath()).absolutePath()));
        writeFile(Log::logFilePath(),
            "[2026-01-01 09:00:00] [ERROR] [Provider] rejected lateKnownKeyWithoutShape77 for ollama  (P.cpp:1)\n"
            "[2026-01-01 09:00:01] [INFO] [Provider] retry with lateKnownKeyWithoutShape77  (P.cpp:2)\n");
        Log::rememberSecret(QStringLiteral("lateKnownKeyWithoutShape77"));
        QCOMPARE(Log::recentErrors(1),
            QStringList {
                QStringLiteral("[2026-01-01 09:00:00] [ERROR] [Provider] rejected [redacted] for ollama  (P.cpp:1)")});
        QVERIFY(!Log::recentLines(5).join(u'\n').contains(QStringLiteral("lateKnownKeyWithoutShape77")));
    }

    // Outside text in a message or category cannot start a record of its own.
    void aRecordStaysOneLine()
    {
        test::TestEnvironment env;
        Log::log(Log::Level::Info, QStringLiteral("MCP\r\n[x]"),
            QStringLiteral("version 1\n[2026-01-01 00:00:00] [CRASH] [App] fake\rend"));
        Log::flush();
        const QStringList lines = Log::recentLines(10);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("] [INFO] [MCP\\r\\n[x]] version 1\\n[2026-01-01 00:00:00] "
                                                       "[CRASH] [App] fake\\rend  (Kestrune/")),
            qPrintable(lines.first()));
        QVERIFY(!readAll(Log::logFilePath()).contains('\r'));
    }
};

// The crashing child: the test binary started again with KESTRUNE_CRASH_CHILD set.
static int crashChild(const QByteArray &mode)
{
    if (mode == "exit" || mode == "exit-held") {
        // Records still being written as the process ends, the first of them its first. Held,
        // the writer writes them all once the process has begun to end; the process writes the
        // time of day meanwhile, as the application does.
        if (mode == "exit-held") {
            Log::holdWriterForTesting();
            (void)QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        for (int i = 0; i < 5000; ++i)
            Log::info(QStringLiteral("App"), QStringLiteral("record %1").arg(i));
        return 0;
    }
    Log::installCrashHandlers();
    Log::info(QStringLiteral("App"), QStringLiteral("launched"));
    Log::flush();
    if (mode == "segv") {
        // The signal itself: a write through a null pointer is reported by the undefined
        // behaviour checker, which then ends the process its own way.
        std::raise(SIGSEGV);
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "throw-key") {
        throw std::runtime_error("api_key=Cr4shKey-9x refused");
    } else {
        throw std::runtime_error("disk on fire");
    }
    return 0;
}

int main(int argc, char **argv)
{
    const QByteArray mode = qgetenv("KESTRUNE_CRASH_CHILD");
    if (!mode.isEmpty())
        return crashChild(mode);
    QCoreApplication app(argc, argv);
    TestDiagnosticLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DiagnosticLogger.moc"
