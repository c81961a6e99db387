#include "KestruneProcessFixture.h"
#include "support/FakeNotificationServer.h"
#include "support/LoopbackHttpServer.h"
#include "support/OllamaChatStream.h"
#include "support/PrivateBus.h"

using namespace kestrune;
using namespace kestrune::test;

// Work cut short by a quit or a kill: scheduled runs, a file write, and what the launch tells.
class TestKestruneProcessRuns : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Kestrune killed, or quit, once a scheduled run has asked the model: the next launch makes
    // the run again and its notification says so; nothing is left to be made again after it.
    void aScheduledRunCutShortIsMadeAgain_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void aScheduledRunCutShortIsMadeAgain()
    {
        QFETCH(int, signalNumber);
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        LoopbackHttpServer model;
        bool answers = false;
        model.route("/api/chat", [&answers](const LoopbackHttpServer::Request &) {
            return answers ? ollamaAnswer({QStringLiteral("Mail "), QStringLiteral("sent")}, 0)
                           : LoopbackHttpServer::Response::silence();
        });
        const auto asked = [&model] {
            int count = 0;
            for (const LoopbackHttpServer::Request &request : model.requests())
                count += request.path == "/api/chat" ? 1 : 0;
            return count;
        };
        Kestrune app;
        app.useBus(bus.address());
        app.setSettings({{QStringLiteral("selectedProvider"), QStringLiteral("ollama")},
            {QStringLiteral("selectedModel"), QStringLiteral("llama3")}, {QStringLiteral("ollamaURL"), model.baseUrl()},
            {QStringLiteral("activeHoursStart"), 0}, {QStringLiteral("activeHoursEnd"), 24}});
        app.addDueTask(QStringLiteral("Mail"));

        auto first = app.start();
        app.waitForLaunch();
        // The first tick comes 10 s after the launch.
        QVERIFY2(waitUntil([&] { return asked() == 1; }, 30000), qPrintable(app.log()));
        ::kill(pid_t(first->processId()), signalNumber);
        QVERIFY(waitForExit(*first, quitBoundMs) >= 0);

        answers = true;
        auto again = app.start();
        app.waitForLaunch(2);
        QVERIFY2(waitUntil([&] { return !notifications.received().isEmpty(); }, 30000), qPrintable(app.log()));
        QCOMPARE(asked(), 2);
        const FakeNotificationServer::Notification &shown = notifications.received().constFirst();
        QCOMPARE(shown.summary, QStringLiteral("Kestrune — Mail"));
        QVERIFY2(shown.body.startsWith(QLatin1String("Made again: Kestrune ended before its run of "))
                && shown.body.endsWith(QLatin1String("Mail sent")),
            qPrintable(shown.body));
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(waitForExit(*again, quitBoundMs) >= 0);

        SqliteConnection db(app.databasePath(), SqliteConnection::OpenMode::ReadOnly);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM scheduled_tasks WHERE takenRunAt IS NULL AND "
                                          "remakeOf IS NULL AND nextRunAt > lastRunAt"))
                     .toLongLong(),
            1);
    }

    // SIGTERM while a scheduled run's file_write overwrites a large file, replacing it or, for a
    // file with a second name, writing it in place: the quit waits for the write and records its
    // step with the undo, so the old content can be put back; or, past the wait, the next launch
    // tells where it is. Never a written file with neither.
    void aQuitDuringAFileWriteKeepsItsWayBack_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("replacing") << false;
        QTest::newRow("in place") << true;
    }
    void aQuitDuringAFileWriteKeepsItsWayBack()
    {
        QFETCH(bool, inPlace);
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        Kestrune app;
        app.useBus(bus.address());
        const QString path = app.home() + QStringLiteral("/big.txt");
        QByteArray old(60 * 1024 * 1024, 'o');
        for (qsizetype at = 0; at < old.size(); at += 4096)
            old[at] = '\n';
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(old), old.size());
        }
        if (inPlace)
            QCOMPARE(
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".2")).constData()),
                0);
        const QString fresh = QString(8 * 1024 * 1024, u'n');
        LoopbackHttpServer model;
        int asked = 0;
        model.route("/api/chat", [&](const LoopbackHttpServer::Request &) {
            if (asked++ > 0)
                return ollamaAnswer({QStringLiteral("Written")}, 0);
            const QJsonObject call {{QStringLiteral("function"),
                QJsonObject {{QStringLiteral("name"), QStringLiteral("file_write")},
                    {QStringLiteral("arguments"),
                        QJsonObject {{QStringLiteral("file_path"), path}, {QStringLiteral("content"), fresh}}}}}};
            return ollamaToolCalls(QJsonArray {call});
        });
        app.setSettings({{QStringLiteral("selectedProvider"), QStringLiteral("ollama")},
            {QStringLiteral("selectedModel"), QStringLiteral("llama3")}, {QStringLiteral("ollamaURL"), model.baseUrl()},
            {QStringLiteral("activeHoursStart"), 0}, {QStringLiteral("activeHoursEnd"), 24}});
        app.addDueTask(QStringLiteral("Rewrite"));

        auto first = app.start();
        app.waitForLaunch();
        // Killed as soon as the write has begun: its backup is being copied.
        const QDir backups(app.appSupport() + QStringLiteral("/backups"));
        QVERIFY2(waitUntil([&] { return !backups.entryList(QDir::Files | QDir::Hidden).isEmpty(); }, 60000),
            qPrintable(app.log()));
        ::kill(pid_t(first->processId()), SIGTERM);
        QVERIFY(waitForExit(*first, quitBoundMs) >= 0);
        QVERIFY2(contents(path).size() == fresh.size() || contents(path) == old, "the file is neither old nor new");
        const bool written = contents(path).size() == fresh.size();

        std::optional<QString> undoBackup;
        {
            SqliteConnection db(app.databasePath(), SqliteConnection::OpenMode::ReadOnly);
            const QVariant token = db.scalar(QStringLiteral(
                "SELECT undoToken FROM task_steps WHERE toolName = 'file_write' AND undoToken IS NOT NULL"));
            if (token.isValid() && !token.isNull())
                undoBackup = token.toString();
        }
        if (undoBackup) {
            QVERIFY2(written, "an undo recorded for a write that did not happen");
            QVERIFY(contents(*undoBackup) == old);
            return;
        }
        // Not recorded: the next launch tells, unless the file was left as it was.
        auto again = app.start();
        app.waitForLaunch(2);
        if (written) {
            QVERIFY2(waitUntil(
                         [&] {
                             for (const auto &shown : notifications.received()) {
                                 if (shown.summary == QLatin1String("A file write was cut short"))
                                     return true;
                             }
                             return false;
                         },
                         30000),
                "a written file whose undo was not recorded, and the next launch told nothing");
        }
        ::kill(pid_t(again->processId()), SIGTERM);
        QVERIFY(waitForExit(*again, quitBoundMs) >= 0);
    }

    // An old memory file whose notes cannot be saved into the memory store (a file where its
    // folder goes) stays as it was, and the launch tells the user so, once.
    void anOldMemoryFileThatMustStayIsTold()
    {
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeNotificationServer notifications(bus.connect(QStringLiteral("notifications")));
        QVERIFY(notifications.registered());
        Kestrune app;
        app.useBus(bus.address());
        // A provider without a key: the private bus has no keyring, whose start would hold the quit.
        app.setSettings({{QStringLiteral("selectedProvider"), QStringLiteral("ollama")},
            {QStringLiteral("selectedModel"), QStringLiteral("llama3")}});
        QVERIFY(QDir().mkpath(app.appSupport()));
        const QString legacy = app.appSupport() + QStringLiteral("/memory.md");
        for (const QString &path : {legacy, app.appSupport() + QStringLiteral("/memory")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("# Agent Memory\n\nName: Ada\n");
        }

        auto process = app.start();
        app.waitForLaunch();
        QVERIFY2(waitUntil([&] { return !notifications.received().isEmpty(); }, 15000), qPrintable(app.log()));
        const FakeNotificationServer::Notification told = notifications.received().constFirst();
        QCOMPARE(told.summary, QStringLiteral("Kestrune — Memory not moved"));
        QVERIFY2(told.body.startsWith(QLatin1String("1 of the 1 notes in memory.md could not be moved"))
                && told.body.contains(QLatin1String("Could not create the memory folder")),
            qPrintable(told.body));
        QCOMPARE(contents(legacy), QByteArray("# Agent Memory\n\nName: Ada\n"));
        ::kill(pid_t(process->processId()), SIGTERM);
        QVERIFY(waitForExit(*process, quitBoundMs) >= 0);
        QCOMPARE(notifications.received().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestKestruneProcessRuns)
#include "tst_KestruneProcessRuns.moc"
