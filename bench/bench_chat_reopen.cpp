// Reopening a conversation of 10,000 messages in a chat window: the view model reads the
// messages once and turns every block into rows. Target: under 150 ms.
#include "app/AppState.h"
#include "chat/ChatViewModel.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

constexpr int kMessages = 10000;

// Questions, answers with a tool call, and tool results, as a chat with tools stores them.
Message messageAt(const QUuid &sessionId, int i, const QDateTime &start)
{
    Message message;
    message.sessionId = sessionId;
    // Spaced one second apart, so times rise strictly with the index: 10,000 messages span under
    // three hours and, from a start 30 days back, all stay in the past.
    message.createdAt = start.addMSecs(qint64(i) * 1000);
    const QString id = QStringLiteral("toolu_%1").arg(i);
    // Indices 0 to 9999 give 3,334 questions, 3,333 answers and 3,333 tool results.
    switch (i % 3) {
    case 0:
        message.role = MessageRole::User;
        message.content
            = {TextBlock {QStringLiteral("Why do the persistence tests fail on the CI machine? #%1").arg(i)}};
        break;
    case 1:
        message.role = MessageRole::Assistant;
        message.content = {TextBlock {QString(QStringLiteral("Let me read the log first. ")).repeated(8)},
            ToolUseBlock {id, QStringLiteral("file_read"), QStringLiteral("{\"file_path\":\"/home/user/ci.log\"}")}};
        message.tokenCount = 1234;
        break;
    default:
        message.role = MessageRole::Tool;
        message.content
            = {ToolResultBlock {id, QString(QStringLiteral("FAIL: tst_sessionstore (timeout)\n")).repeated(20), false}};
        break;
    }
    return message;
}

void reopenConversation(benchmark::State &state)
{
    // Declared first so that it is destroyed last, after everything that uses the database file
    // inside it.
    QTemporaryDir dir;
    auto database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("bench.db")));
    ConversationSession session;
    session.title = QStringLiteral("Long conversation");
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    // The session goes in before the messages that carry its id, all over the one connection
    // passed in. None of this setup is timed.
    database->write([&](SqliteConnection &db) {
        SessionStore(database).save(session, db);
        const MessageStore messages(database);
        for (int i = 0; i < kMessages; ++i)
            messages.save(messageAt(session.id, i, start), db);
    });
    AppState appState(database);
    ChatServices services;
    services.database = database;
    // A plain pointer: `appState` has to outlive the view models made in the loop below.
    services.appState = &appState;
    for (auto _ : state) {
        auto viewModel = ChatViewModel::create(session, services);
        // One row per block: each answer holds a text and a tool call, so 10,000 messages give
        // 10,000 + 3,333 = 13,333 rows. Changing the mix in `messageAt` changes this sum.
        if (viewModel->displayMessages().size() != kMessages + kMessages / 3)
            state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

} // namespace

// The library may call the function several times while it settles on an iteration count, and each
// call fills a new database.
BENCHMARK(reopenConversation)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application object and any store exist, so that paths derived from these
    // variables fall inside the temporary folder.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
