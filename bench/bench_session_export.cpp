// Exporting every conversation as JSON: 50,000 messages in 50 sessions, about 25 MB of
// stored content, read through one read connection and written through a save file.
#include "core/Message.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionStore.h"
#include "persistence/SqliteConnection.h"
#include "settings/SessionExport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// Fills a temporary database once, outside the timed loop, then times only the export call, which
// overwrites the same target file on each iteration. The two constants set both the amount seeded
// and the count each export must report, so a run that drops messages ends as an error instead of
// a fast result. The environment is redirected in main before any of this runs.
constexpr int kSessions = 50;
constexpr int kMessagesPerSession = 1000;

// About 500 bytes of stored content each, in a chat's usual mix.
Message messageAt(const QUuid &sessionId, int i, const QDateTime &start)
{
    Message message;
    message.sessionId = sessionId;
    // Messages are one second apart, so 1000 of them span 999 s. The caller starts each session a
    // day after the one before, so no two sessions overlap in time.
    message.createdAt = start.addMSecs(qint64(i) * 1000);
    const QString id = QStringLiteral("toolu_%1").arg(i);
    switch (i % 3) {
    case 0:
        message.role = MessageRole::User;
        // 95 characters repeated 5 times give 475; the other two kinds repeat 27 characters 14
        // times and 47 characters 9 times, for 378 and 423.
        message.content = {TextBlock {QString(QStringLiteral("Could you look at the build log and tell me why the "
                                                             "tests fail on the CI machine but not here? "))
                                          .repeated(5)}};
        break;
    case 1:
        message.role = MessageRole::Assistant;
        message.content = {TextBlock {QString(QStringLiteral("Let me read the log first. ")).repeated(14)},
            ToolUseBlock {
                id, QStringLiteral("file_read"), QStringLiteral("{\"file_path\":\"/home/user/build/ci.log\"}")}};
        message.tokenCount = 1234;
        break;
    default:
        message.role = MessageRole::Tool;
        // The quotes, tabs and newlines each need an escape in JSON, so this branch exercises the
        // escaping that the plain sentences above do not.
        message.content = {ToolResultBlock {
            id, QString(QStringLiteral("FAIL: tst_sessionstore (timeout) \"quoted\"\tline\n")).repeated(9), false}};
        break;
    }
    return message;
}

void exportSessions(benchmark::State &state)
{
    // Declared before the database, so it is destroyed after it and the folder outlives this
    // function's handle.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    auto database = std::make_shared<AppDatabase>(path);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    qint64 storedBytes = 0;
    database->write([&](SqliteConnection &db) {
        const SessionStore sessions(database);
        const MessageStore messages(database);
        for (int s = 0; s < kSessions; ++s) {
            ConversationSession session;
            session.title = QStringLiteral("Conversation %1").arg(s);
            // Sessions 0, 10, 20, 30 and 40 are archived. The expected total counts their messages
            // too, so an export that left archived sessions out would fail the check.
            session.isArchived = s % 10 == 0;
            sessions.save(session, db);
            for (int i = 0; i < kMessagesPerSession; ++i)
                messages.save(messageAt(session.id, i, start.addDays(s)), db);
        }
        // Read through the connection that made the inserts, which sees them at once. SQLite's
        // LENGTH counts characters in text, which equals bytes here because the content is ASCII.
        storedBytes = db.scalar(QStringLiteral("SELECT SUM(LENGTH(contentJson)) FROM messages")).toLongLong();
    });

    const QString target = dir.filePath(QStringLiteral("export.json"));
    for (auto _ : state) {
        const SessionExport::Summary summary = SessionExport::write(*database, target);
        if (summary.messages != kSessions * kMessagesPerSession)
            state.SkipWithError("wrong message count");
    }
    state.counters[QStringLiteral("stored_MB").toStdString()] = double(storedBytes) / 1e6;
    state.counters[QStringLiteral("file_MB").toStdString()] = double(QFileInfo(target).size()) / 1e6;
    state.SetItemsProcessed(state.iterations() * kSessions * kMessagesPerSession);
    // The byte rate is measured against stored content, not against the size of the JSON file,
    // which has its own counter.
    state.SetBytesProcessed(state.iterations() * storedBytes);
}

} // namespace

// The library may call the function several times to settle the iteration count, and each call
// seeds a new database. Wall time is used so that waiting on the disk counts.
BENCHMARK(exportSessions)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application object and the benchmarks exist, so that paths looked up later
    // fall inside the temporary folder.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
