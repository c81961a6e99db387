// Opening a conversation of 10,000 messages through a new session manager: one read of the
// rows and the decoding of every message's content. Warm: the database file in the page
// cache and its connections open. Cold: a new database handle, and the file's pages dropped
// from the page cache first, as after a reboot or a long pause.
#include "PageCache.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionManager.h"
#include "persistence/SessionStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// Seeds one long session through a handle that is then released, and times building a manager and
// loading that session. Warm iterations share one handle, while each cold iteration swaps in its
// own and empties the cache with the clock paused. Both cases run the same body, so their
// difference comes from the handle and the cached pages. The loaded count is checked against this
// constant every time.
constexpr int kMessages = 10000;

// A chat's usual mix: questions, answers with tool calls, and tool results.
Message messageAt(const QUuid &sessionId, int i, const QDateTime &start)
{
    Message message;
    message.sessionId = sessionId;
    message.createdAt = start.addMSecs(qint64(i) * 1000);
    const QString id = QStringLiteral("toolu_%1").arg(i);
    // Over indexes 0 to 9999 this gives 3334 questions, 3333 answers and 3333 tool results.
    switch (i % 3) {
    case 0:
        message.role = MessageRole::User;
        // The index makes each question's text different: message 3 ends in #3.
        message.content = {TextBlock {QStringLiteral("Could you look at the build log and tell me why the tests in the "
                                                     "persistence folder fail on the CI machine but not here? #%1")
                                          .arg(i)}};
        break;
    case 1:
        message.role = MessageRole::Assistant;
        message.content = {TextBlock {QString(QStringLiteral("Let me read the log first. ")).repeated(8)},
            ToolUseBlock {id, QStringLiteral("file_read"),
                QStringLiteral("{\"file_path\":\"/home/user/project/build/ci.log\"}")}};
        message.tokenCount = 1234;
        break;
    default:
        message.role = MessageRole::Tool;
        // 60 characters repeated 20 times give 1200, the longest text of the three. Each line
        // holds a tab, two quotes and a newline, so decoding one such message has 80 escapes to
        // undo.
        message.content = {ToolResultBlock {id,
            QString(QStringLiteral("1\tFAIL: tst_sessionstore (timeout) \"quoted\" line with a tab\n")).repeated(20),
            false}};
        break;
    }
    return message;
}

void loadSession(benchmark::State &state, bool cold)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    // Kept outside the seeding block because the timed loop needs its id after the seeding handle
    // has gone.
    ConversationSession session;
    {
        auto database = std::make_shared<AppDatabase>(path);
        session.title = QStringLiteral("Long conversation");
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
        // All rows are saved inside one write call on the connection it hands over, rather than
        // with a write call for each message.
        database->write([&](SqliteConnection &db) {
            SessionStore(database).save(session, db);
            const MessageStore messages(database);
            for (int i = 0; i < kMessages; ++i)
                messages.save(messageAt(session.id, i, start), db);
        });
    }
    // Held for the whole run so that warm iterations reuse it. A cold iteration replaces only its
    // local pointer and leaves this one alone.
    auto warmDatabase = std::make_shared<AppDatabase>(path);
    for (auto _ : state) {
        std::shared_ptr<AppDatabase> database = warmDatabase;
        if (cold) {
            state.PauseTiming();
            // Made before the pages are dropped, so that anything read while making it is dropped
            // as well.
            database = std::make_shared<AppDatabase>(path);
            // Under write-ahead logging, committed rows can still sit in the -wal file, so
            // dropping the main file alone could leave part of the history cached.
            for (const QString &suffix : {QString(), QStringLiteral("-wal")})
                bench::dropFromPageCache(path + suffix);
            state.ResumeTiming();
        }
        // A new manager for each iteration, so no messages loaded by an earlier one can be reused.
        // Its construction is part of the measured time.
        SessionManager manager(database);
        manager.loadMessages(session.id);
        if (manager.currentMessages().size() != kMessages)
            state.SkipWithError("wrong message count");
        if (cold) {
            state.PauseTiming();
            database.reset();
            state.ResumeTiming();
        }
    }
    // Turns the result into messages per second, at 10,000 for each iteration.
    state.SetItemsProcessed(state.iterations() * kMessages);
}

} // namespace

BENCHMARK_CAPTURE(loadSession, warm, false)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// Paused time does not count towards the two seconds, so this case takes longer to run than its
// figures show. It seeds its own folder and shares no file with the warm case.
BENCHMARK_CAPTURE(loadSession, cold, true)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv)
{
    // Created before the application object and therefore removed after it is destroyed.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
