#include "HealthReports.h"
#include "core/AppConstants.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "platform/FileReveal.h"
#include "platform/MailProgram.h"
#include "support/FakeFileManager.h"
#include "support/MachineOffers.h"
#include "support/PrivateBus.h"
#include "support/PrivateKeyring.h"
#include "support/ScriptedHostResolver.h"
#include "support/ScriptedProvider.h"
#include "support/SecretCorpus.h"
#include "support/SecretCorpusWide.h"
#include "support/TestEnvironment.h"
#include "windows/DiagnosticCentreViewModel.h"
#include "windows/DiagnosticReport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The banner's words when no mail program takes the report.
const QString noMailProgram = QStringLiteral("No mail program answered; the report was copied to the clipboard.");

using Status = HealthChecker::Status;

// A diagnostic centre over a real database in a temporary home, a scripted model and the real
// built-in tools; health, mail and the file manager are the test's.
struct Centre {
    TestEnvironment env;
    std::shared_ptr<AppDatabase> database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    bool hasProvider = true;
    HealthChecker::HealthReport health = reportOf({check(QStringLiteral("Database"), Status::Ok)});
    QStringList patterns;
    QStringList secrets;
    QList<QUrl> mailed;
    bool mailAnswers = true;
    std::unique_ptr<DiagnosticCentreViewModel> viewModel;

    explicit Centre(int autonomy = 3)
    {
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, autonomy);
        viewModel = std::make_unique<DiagnosticCentreViewModel>(services());
    }

    DiagnosticCentreViewModel::Services services()
    {
        DiagnosticCentreViewModel::Services s;
        s.database = database;
        s.provider = [this](const QString &, QString *) { return hasProvider ? ModelProviderPtr(provider) : nullptr; };
        s.checkAndRepair = [this] { return readyReport(health); };
        s.errorPatterns = [this] { return patterns; };
        s.mcpTools = [] { return QList<ToolPtr>(); };
        s.scrubber = [this] { return SecretScrubber(secrets); };
        s.openMailLink = [this](QUrl link) -> QCoro::Task<bool> {
            mailed.append(link);
            co_return mailAnswers;
        };
        return s;
    }

    DiagnosticCentreViewModel &vm() { return *viewModel; }
    void send(const QString &text)
    {
        vm().chat()->setInputText(text);
        vm().chat()->sendMessage();
    }
    void writeLog(const QStringList &lines)
    {
        QFile file(AppConstants::appSupportDirectory() + QStringLiteral("/diagnostics.log"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((lines.join(u'\n') + u'\n').toUtf8());
    }
};

} // namespace

class TestDiagnosticCentreViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Delay::setScale(1.0); }

    void bugReport()
    {
        Centre c;
        c.hasProvider = false;
        const QString key = QStringLiteral("myStoredKey0123456");
        c.secrets = {key};
        QStringList lines;
        for (int i = 1; i <= 20; ++i)
            lines << QStringLiteral("[2026-03-04 10:00:%1] [ERROR] [Net] failure %2")
                         .arg(i, 2, 10, QLatin1Char('0'))
                         .arg(i);
        lines << QStringLiteral("[2026-03-04 10:01:00] [INFO] [App] fine");
        c.writeLog(lines);
        QCOMPARE(c.vm().bugReportText().section(QStringLiteral("--- User Issue ---\n"), 1).section(u'\n', 0, 0),
            QStringLiteral("No description provided"));

        c.send(QStringLiteral("one & two"));
        c.send(QStringLiteral("my key is ") + key + QStringLiteral(" and sk-abcdefgh12345678"));
        c.send(QStringLiteral("three\nlines"));
        const QString report = c.vm().bugReportText();
        QVERIFY(!report.contains(key));
        QVERIFY(!report.contains(QStringLiteral("sk-abcdefgh12345678")));
        QVERIFY(report.contains(
            QStringLiteral("--- User Issue ---\none & two\nmy key is [redacted] and [redacted]\nthree\nlines\n\n")));
        const QString errors
            = report.section(QStringLiteral("--- Recent Errors ---\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        QCOMPARE(errors.split(u'\n').size(), 15);
        QVERIFY(errors.startsWith(QStringLiteral("[2026-03-04 10:00:06]")));
        QVERIFY(errors.endsWith(QStringLiteral("failure 20")));
        QVERIFY(report.endsWith(QStringLiteral("attach: ")
            + DiagnosticReport::homeRelative(AppConstants::appSupportDirectory())
            + QStringLiteral("/diagnostics.log")));

        c.vm().composeBugReport();
        QTRY_COMPARE(c.mailed.size(), 1);
        const QUrlQuery query(c.mailed.first());
        QVERIFY(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("Kestrune Bug Report - v")));
        const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
        QVERIFY(body.contains(QStringLiteral("one & two")));
        QVERIFY(!body.contains(key));
        QVERIFY(!c.vm().chat()->hasError() || *c.vm().chat()->errorMessage() != noMailProgram);

        // No mail program: the report waits on the clipboard and the banner says so.
        c.mailAnswers = false;
        QSignalSpy sent(c.viewModel.get(), &DiagnosticCentreViewModel::bugReportSent);
        c.vm().composeBugReport();
        c.vm().composeBugReport(); // pressed twice: one report
        QVERIFY(sent.wait(scaledTimeout(5000)));
        QCOMPARE(c.mailed.size(), 2);
        QCOMPARE(*c.vm().chat()->errorMessage(), noMailProgram);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("--- Kestrune Diagnostic Report ---")));
        QVERIFY(!QGuiApplication::clipboard()->text().contains(key));
    }

    // Each secret shape, logged as an error and typed by the user, with no stored key to match
    // (a locked keyring): the report that leaves the machine holds none of it.
    void bugReportRedactsEachSecretShape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        const auto row = [](const char *name, const char *text, const char *secret) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(secret);
        };
        row("json api_key", "config {\"api_key\": \"cfgKey0001\"}", "cfgKey0001");
        row("json token", "{\"token\":\"tokVal0002\"}", "tokVal0002");
        row("json secret", "{\"client_secret\" : \"secVal0003\"}", "secVal0003");
        row("json password", "{\"password\": \"pwVal0004\"}", "pwVal0004");
        row("token line", "token: lineTok0005", "lineTok0005");
        row("password line", "DB_PASSWORD: linePw0006", "linePw0006");
        row("url user-info", "fetch https://alice:urlPw0007@example.com/x failed", "urlPw0007");
        row("web search key header", "X-Subscription-Token: BSAheader0008", "BSAheader0008");
        row("api-key header", "api-key: azureKey0009", "azureKey0009");
        row("github token", "ghp_0123456789abcdefghijKLMNOPQRSTUVwxyz", "ghp_0123456789abcdefghij");
        row("hugging face token", "hf_AbCdEfGhIjKlMnOpQrStUvWxYz012345", "hf_AbCdEfGhIjKlMnOpQrSt");
        row("perplexity key", "pplx-0123456789abcdef0123456789abcdef", "pplx-0123456789abcdef");
        row("upper-case prefix", "SK-PROJ-ABCDEF123456", "ABCDEF123456");
        row("key without a prefix", "key Zq8mN2pL5xR7tV1wY4bC6dF9gH3jK0sA rejected",
            "Zq8mN2pL5xR7tV1wY4bC6dF9gH3jK0sA");
        row("escaped tool arguments", "input: \"{\\\"command\\\":\\\"ls\\\",\\\"api_key\\\":\\\"toolKey0010\\\"}\"",
            "toolKey0010");
        row(".pgpass line", "db.example.com:5432:app:svc:pgpassVal0011", "pgpassVal0011");
        row(".netrc lines", "machine ftp.example.net\nlogin anna\npassword netrcVal0012", "netrcVal0012");
        row("random word in a sentence", "it printed Q7vR2mXk9LpT4wZs8NbY3cHd and stopped", "Q7vR2mXk9LpT4wZs8NbY3cHd");
        row("random word in a table", "| prod | Zq8mN2pL5xR7tV1wY4bC6dF9 |", "Zq8mN2pL5xR7tV1wY4bC6dF9");
    }
    void bugReportRedactsEachSecretShape()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        Centre c;
        c.hasProvider = false;
        DiagnosticLogger::error(QStringLiteral("MCP"), QStringLiteral("server failed: ") + text);
        DiagnosticLogger::flush();
        c.send(text);
        const QString report = c.vm().bugReportText();
        QVERIFY2(report.contains(QStringLiteral("[redacted]")), qPrintable(report));
        QVERIFY2(!report.contains(secret), qPrintable(report));
        QVERIFY(report.count(QStringLiteral("[redacted]")) >= 2); // the log line's and the user's

        c.vm().composeBugReport();
        QTRY_COMPARE(c.mailed.size(), 1);
        QVERIFY(!c.mailed.first().toString(QUrl::FullyDecoded).contains(secret));
    }

    // Secrets in real tools' output (printed alone after the command that printed them, inside
    // base64, alone after a line that names them, shapes of earlier corpora), and random words
    // where no reader looks, logged as an error as a tool's or a provider's error reaches the
    // log: neither diagnostics.log, nor the report, nor the mail holds any of them.
    void realToolsOutputLeavesNoSecretOnTheWayOut()
    {
        QList<SecretShape> shapes = toolOutputs();
        for (const SecretShape &shape : widenedSecrets()) {
            if (kindOf(shape.name) == u"guard")
                shapes.append(shape);
        }
        QStringList failures;
        for (const SecretShape &shape : std::as_const(shapes)) {
            Centre c;
            c.hasProvider = false;
            DiagnosticLogger::error(QStringLiteral("MCP"), QStringLiteral("tool failed: ") + shape.text);
            DiagnosticLogger::flush();
            QFile log(DiagnosticLogger::logFilePath());
            QVERIFY(log.open(QIODevice::ReadOnly));
            const QString logged = QString::fromUtf8(log.readAll());
            const QString report = c.vm().bugReportText();
            c.vm().composeBugReport();
            QTRY_COMPARE(c.mailed.size(), 1);
            const QString mailed = c.mailed.first().toString(QUrl::FullyDecoded);
            for (const QString &secret : shape.secrets) {
                for (const auto &[road, text] :
                    {std::pair {"diagnostics.log", logged}, std::pair {"report", report}, std::pair {"mail", mailed}}) {
                    if (text.contains(secret))
                        failures << shape.name + QStringLiteral(": ") + QLatin1String(road) + QStringLiteral(" holds ")
                                + secret;
                }
            }
            if (!report.contains(QStringLiteral("tool failed: ")) || !report.contains(QStringLiteral("[redacted]")))
                failures << shape.name + QStringLiteral(": the report lost the record\n") + report;
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    }

    // What the log kept whole reaches the report whole: a secret's size as a description of a
    // secret gives it is read once, as the record's message, not again with the record's time
    // before it and its source after it.
    void reportKeepsWhatTheLogKept()
    {
        Centre c;
        c.hasProvider = false;
        const QString described = QStringLiteral("WEBHOOK_SECRET:  48 bytes");
        DiagnosticLogger::error(QStringLiteral("MCP"), QStringLiteral("tool failed: Data\n====\n") + described);
        DiagnosticLogger::flush();
        QFile log(DiagnosticLogger::logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(described));
        const QString report = c.vm().bugReportText();
        QVERIFY2(report.contains(described), qPrintable(report));
        QVERIFY2(DiagnosticLogger::recentErrors(10).join(u'\n').contains(described), "the log's reader lost it");
    }

    // A crash's stack and a Qt warning reach the report as the log holds them: the mangled
    // frames and QML type names a reader needs are no secrets.
    void bugReportKeepsCrashStacks()
    {
        Centre c;
        c.hasProvider = false;
        const QString frames
            = QStringLiteral("libQt6Core.so.6(_ZN7QObject5eventEP6QEvent+0x2c5) [0x7f3a1c2d45e5]\n"
                             "kestrune(_ZN8kestrune13ChatViewModel4sendERK7QString+0x91) [0x55d0c8a1b3c0]");
        const QString warning = QStringLiteral(
            "qrc:/Kestrune/chat/ChatTranscript.qml:88:13: QML ChatMessageRow_QMLTYPE_16: Binding loop detected");
        DiagnosticLogger::error(QStringLiteral("Runtime"), QStringLiteral("Uncaught exception\n") + frames);
        DiagnosticLogger::error(QStringLiteral("QML"), warning);
        DiagnosticLogger::flush();
        const QString report = c.vm().bugReportText();
        QVERIFY2(report.contains(QString(frames).replace(u'\n', QStringLiteral("\\n"))), qPrintable(report));
        QVERIFY2(report.contains(warning), qPrintable(report));
        QVERIFY(!report.contains(QStringLiteral("[redacted]")));
    }

    // The application's own services, as a new user meets them: no key, a real health run, the
    // banner; then a key in the keyring that the report never repeats. Against a keyring of
    // its own: the providers' accounts are the same in every test program.
    void newUserWithTheRealServices()
    {
        if (!PrivateKeyring::isInside()) {
            if (!PrivateKeyring::isAvailable())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,
                    QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));
            QByteArray output;
            QVERIFY2(PrivateKeyring::run(QStringLiteral("newUserWithTheRealServices"), &output), output.constData());
            return;
        }
        TestEnvironment env;
        ScriptedHostResolver::Installed offline {ScriptedHostResolver::Table()};
        Delay::setScale(0.01);
        DiagnosticCentreViewModel vm;
        runTask(vm.health()->diagnose());
        QVERIFY(vm.health()->hasHealthReport());
        QVERIFY(vm.health()->healthChecks().size() >= 5);
        QCOMPARE(vm.health()->summaryStatus(), QStringLiteral("critical")); // no API key

        vm.chat()->setInputText(QStringLiteral("Nothing answers me"));
        vm.chat()->sendMessage();
        QCOMPARE(
            *vm.chat()->errorMessage(), QStringLiteral("No API key configured for anthropic. Go to Settings > Model."));
        QVERIFY(!vm.chat()->isStreaming());

        const QString key = QStringLiteral("plainKeyWithoutAnyPrefix77");
        KeychainHelper::save(QStringLiteral("anthropic_api_key"), key);
        // A provider the registry does not know, so that nothing leaves the machine.
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, QStringLiteral("nosuch"));
        vm.chat()->setInputText(QStringLiteral("I pasted ") + key + QStringLiteral(" into the settings"));
        vm.chat()->sendMessage();
        QCOMPARE(
            *vm.chat()->errorMessage(), QStringLiteral("No API key configured for nosuch. Go to Settings > Model."));
        const QString report = vm.bugReportText();
        QVERIFY(report.contains(QStringLiteral("I pasted [redacted] into the settings")));
        QVERIFY(!report.contains(key));
        KeychainHelper::deleteKey(QStringLiteral("anthropic_api_key"));
    }

    // The application's own way to the mail program, with an xdg-open of the test's first on the
    // PATH: one that fails as xdg-open does where nothing handles mailto links leaves the report
    // on the clipboard with the notice; one that succeeds, or runs on past the bound as a mail
    // program it started in its place does, took the report.
    void reportWithoutAMailProgramGoesToTheClipboard()
    {
        Centre c;
        c.hasProvider = false;
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const auto standIn = [&](const QByteArray &body) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
            script.write("#!/bin/sh\n" + body + "\n");
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        DiagnosticCentreViewModel::Services services = c.services();
        services.openMailLink = [](QUrl link) { return MailProgram::open(std::move(link)); };
        DiagnosticCentreViewModel vm(services);
        QSignalSpy sent(&vm, &DiagnosticCentreViewModel::bugReportSent);

        standIn("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3");
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        vm.composeBugReport();
        QVERIFY(sent.wait(scaledTimeout(20000)));
        QCOMPARE(sent.takeFirst().at(0).toBool(), false);
        QCOMPARE(*vm.chat()->errorMessage(), noMailProgram);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("--- Kestrune Diagnostic Report ---")));

        vm.chat()->setErrorMessage(std::nullopt);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        standIn("case \"$1\" in mailto:support*subject=Kestrune*) exit 0 ;; esac\nexit 4");
        vm.composeBugReport();
        QVERIFY(sent.wait(scaledTimeout(20000)));
        QCOMPARE(sent.takeFirst().at(0).toBool(), true);
        QVERIFY(!vm.chat()->hasError());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

        standIn("exec sleep 1");
        QVERIFY(
            runTask(MailProgram::open(QUrl(QStringLiteral("mailto:a@example.org")), std::chrono::milliseconds(100))));
        QCOMPARE(MailProgram::stillRunning(), 1);
        // Kept until it ends by itself, and let go of then.
        QTRY_COMPARE_WITH_TIMEOUT(MailProgram::stillRunning(), 0, 10000);
        qputenv("PATH", QFile::encodeName(bin.path()));
        QFile::remove(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(!runTask(MailProgram::open(QUrl(QStringLiteral("mailto:a@example.org")))));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void openLogFile()
    {
        Centre c;
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        QDBusConnection server = bus.connect(QStringLiteral("file-manager"));
        FakeFileManager manager;
        QVERIFY(manager.serveOn(server));
        const QDBusConnection client = bus.connect(QStringLiteral("client"));
        DiagnosticCentreViewModel::Services services = c.services();
        services.revealFile = [client](QString path) { return FileReveal::reveal(std::move(path), client); };
        DiagnosticCentreViewModel vm(services);

        const QString log = AppConstants::appSupportDirectory() + QStringLiteral("/diagnostics.log");
        QFile::remove(log);
        QVERIFY(!runTask(vm.revealLogFile())); // no log yet: nothing opens
        QVERIFY(manager.shown.isEmpty());
        c.writeLog({QStringLiteral("[INFO] started")});
        QVERIFY(runTask(vm.revealLogFile()));
        QCOMPARE(manager.shown, QStringList {QUrl::fromLocalFile(log).toString()});
    }
};

QTEST_MAIN(TestDiagnosticCentreViewModel)
#include "tst_DiagnosticCentreViewModel.moc"
