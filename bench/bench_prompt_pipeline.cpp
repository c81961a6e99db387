// What every send does before its run starts, for a conversation of 1,000 messages: read the
// stored history through the session manager, compact it, and build the system prompt from
// all its sources (agent playbook, instruction file, granted folder, memories, the twenty
// built-in skills, lessons of 30 reflexions, pending task, diagnostic log).
// The session manager keeps the history it read, so from the second request on the read is a
// check that nothing else wrote to the session.
#include "agent/HistoryCompaction.h"
#include "agent/SystemPromptBuilder.h"
#include "automation/AutomationWiring.h"
#include "automation/SkillLoader.h"
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/MemoryStore.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionManager.h"
#include "persistence/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// Four messages make one round, so 1000 gives 250 rounds and the list ends on a closing answer (i
// = 999). readHistory compares its count with this value, so the fixture must store exactly this
// many.
constexpr int kMessages = 1000;

// A working chat: requests, answers with tool calls, tool results of a few kilobytes, answers.
Message messageAt(const QUuid &sessionId, int i, const QDateTime &start)
{
    Message message;
    message.sessionId = sessionId;
    // One second apart, so no two messages share a time and the times rise with i: message 999
    // lies 999 seconds after start.
    message.createdAt = start.addMSecs(qint64(i) * 1000);
    // Integer division gives a round one id: for i = 4 to 7 it is toolu_1, so the tool call at i =
    // 5 and its result at i = 6 name the same id.
    const QString id = QStringLiteral("toolu_%1").arg(i / 4);
    switch (i % 4) {
    case 0:
        message.role = MessageRole::User;
        message.content = {TextBlock {QStringLiteral("Please check why the nightly build of module %1 fails and fix "
                                                     "whatever is broken in its configuration.")
                                          .arg(i)}};
        break;
    case 1:
        message.role = MessageRole::Assistant;
        message.content = {TextBlock {QStringLiteral("Reading the build log first. ").repeated(6)},
            ToolUseBlock {id, QStringLiteral("file_read"),
                QStringLiteral("{\"path\":\"/home/user/project/build/module%1.log\"}").arg(i)}};
        // Token counts are set on the assistant's messages alone; user and tool messages keep
        // whatever Message starts with.
        message.tokenCount = 812;
        break;
    case 2:
        message.role = MessageRole::Tool;
        // The 72-character log line repeated 40 times makes 2,880 characters, the bulk of a
        // round's text.
        message.content = {ToolResultBlock {id,
            QStringLiteral("[ 42%] Building CXX object src/module.cpp.o -- warning: unused variable\n").repeated(40),
            false}};
        break;
    // Reached for a remainder of 3, the answer that closes the round.
    default:
        message.role = MessageRole::Assistant;
        message.content
            = {TextBlock {QStringLiteral("The configuration sets the wrong include path; fixed. ").repeated(10)}};
        message.tokenCount = 455;
        break;
    }
    return message;
}

void writeText(const QString &path, const QByteArray &bytes)
{
    // Opening a QFile for writing creates the file but not its folders, so these have to exist
    // first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// The prompt's sources as a long-time user has them.
void setUpSources(const QString &home)
{
    UserSettings &settings = UserSettings::instance();
    writeText(home + QStringLiteral("/.kestrune/AGENT.md"), "Answer briefly. Prefer British spelling.\n");
    const QString project = home + QStringLiteral("/project");
    QDir().mkpath(project);
    settings.setValue(QStringLiteral("grantedFolderPaths"), QStringList {project});
    settings.setValue(QStringLiteral("selectedProvider"), QStringLiteral("openai"));
    settings.setValue(QStringLiteral("autonomyLevel"), 1);
    const QJsonObject pending {{QStringLiteral("taskDescription"), QStringLiteral("Renew the domain")},
        {QStringLiteral("completedSteps"), QJsonArray {QStringLiteral("Logged in")}},
        {QStringLiteral("blockerDescription"), QStringLiteral("Needs the card code")},
        {QStringLiteral("remainingSteps"), QJsonArray {QStringLiteral("Pay")}},
        {QStringLiteral("sessionId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("savedAt"), 757382400.0}};
    // The setting holds the serialised JSON bytes, not a JSON object or a map.
    settings.setValue(QStringLiteral("pendingHumanAction"), QJsonDocument(pending).toJson());
    for (int i = 0; i < 30; ++i) {
        MemoryEntry entry = MemoryEntry::make(MemoryType::Project, QStringLiteral("Project note %1").arg(i),
            QStringLiteral("The build of module %1 needs the include path set. ").arg(i).repeated(4));
        // Spreads the notes over 30 days: note 0 keeps its time, note 29 is 29 days older.
        entry.updatedAt = entry.updatedAt.addDays(-i);
        // A missing entry would shorten the prompt and flatter the timings, so a failed save ends
        // the process.
        if (!MemoryStore::save(entry))
            qFatal("a project note could not be saved");
    }
    for (int i = 0; i < 30; ++i) {
        // The single arg(i) fills both %1 markers, so the task and the lesson name the same
        // module.
        MemoryEntry reflexion = MemoryEntry::make(MemoryType::Reflexion, QStringLiteral("Reflexion %1").arg(i),
            QStringLiteral("[Reflexion]\nTASK: Fix module %1\nTOOLS: file_read, shell_command\nERRORS: 0\n"
                           "OUTCOME: completed\nLESSON: Check the include path of module %1 first")
                .arg(i));
        reflexion.updatedAt = reflexion.updatedAt.addDays(-i);
        if (!MemoryStore::save(reflexion))
            qFatal("a reflexion could not be saved");
    }
    SkillLoader::installBuiltInSkills();
    for (int i = 0; i < 200; ++i)
        DiagnosticLogger::info(QStringLiteral("Bench"), QStringLiteral("Routine record %1").arg(i));
    // Logged after the 200 routine records, so the error is the newest; the flush follows so that
    // logging is not left over for the timed loops.
    DiagnosticLogger::error(QStringLiteral("Bench"), QStringLiteral("Provider request failed"));
    DiagnosticLogger::flush();
}

// What the benchmarks share: each session manager is built on this database, and the session's id
// selects the stored messages.
struct Fixture {
    std::shared_ptr<AppDatabase> database;
    ConversationSession session;
};

// Builds the data on the first call and returns the same object afterwards. Every benchmark calls
// it before its timed loop, so whichever runs first, also under a filter, pays for the set-up and
// the sleep outside the measurement.
Fixture &fixture()
{
    static Fixture f = [] {
        Fixture made;
        made.database
            = std::make_shared<AppDatabase>(AppConstants::appSupportDirectory() + QStringLiteral("/bench.db"));
        made.session.title = QStringLiteral("Long conversation");
        // Three days back keeps the whole conversation in the past, as its last message comes less
        // than 17 minutes after the start.
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-3);
        // The session is saved before the messages that refer to its id, all through the one
        // connection passed in.
        made.database->write([&](SqliteConnection &db) {
            SessionStore(made.database).save(made.session, db);
            const MessageStore messages(made.database);
            for (int i = 0; i < kMessages; ++i)
                messages.save(messageAt(made.session.id, i, start), db);
        });
        setUpSources(QDir::homePath());
        wireAutomationIntoAgent();
        // A user's memories and skills were written long before the prompt; files changed in
        // the last two seconds are read afresh every time, so let that pass.
        QThread::sleep(3);
        return made;
    }();
    return f;
}

void readHistory(benchmark::State &state)
{
    // The manager outlives the loop, so the iterations share what it keeps; each benchmark still
    // has one of its own.
    SessionManager manager(fixture().database);
    for (auto _ : state) {
        QList<Message> history = manager.fetchMessages(fixture().session.id);
        if (history.size() != kMessages)
            state.SkipWithError("wrong message count");
        benchmark::DoNotOptimize(history);
    }
}

void compact(benchmark::State &state)
{
    SessionManager manager(fixture().database);
    // Read once, outside the timing, and const, so each iteration compacts the same full history.
    const QList<Message> history = manager.fetchMessages(fixture().session.id);
    for (auto _ : state) {
        QList<Message> compacted = compactHistory(history);
        benchmark::DoNotOptimize(compacted);
    }
}

void buildPrompt(benchmark::State &state)
{
    SessionManager manager(fixture().database);
    // Fetched ahead of the loop, so that neither the history read nor the search for the text
    // counts towards building the prompt.
    const std::optional<QString> userText = latestUserText(manager.fetchMessages(fixture().session.id));
    for (auto _ : state) {
        QString prompt = buildSystemPrompt(std::nullopt, userText);
        benchmark::DoNotOptimize(prompt);
    }
}

// What the playbook, skill and lesson sources add to every prompt.
void promptSources(benchmark::State &state)
{
    // Called for its effects alone: the files, settings and wiring must be in place before the
    // installed sources are asked for.
    fixture();
    const PromptSourcesPtr sources = installedPromptSources();
    const std::optional<QString> userText = QStringLiteral("Please check why the nightly build fails");
    for (auto _ : state) {
        QString playbook = sources->agentPlaybook();
        QList<SkillDefinition> skills = sources->skills();
        // Disabled skills go before the selection, and this filtering is part of the measured
        // time.
        skills.removeIf([](const SkillDefinition &skill) { return !skill.enabled; });
        QList<SkillDefinition> selected = selectRelevantSkills(skills, userText);
        std::optional<QString> lessons = sources->lessons();
        // The 6 counts the enabled skills, before selection narrows them. Enabling or disabling a
        // built-in skill by default means changing it, or this benchmark reports an error.
        if (skills.size() != 6 || !lessons)
            state.SkipWithError("sources missing");
        benchmark::DoNotOptimize(playbook);
        benchmark::DoNotOptimize(selected);
        benchmark::DoNotOptimize(lessons);
    }
}

// The whole step as a send takes it.
void wholePipeline(benchmark::State &state)
{
    SessionManager manager(fixture().database);
    for (auto _ : state) {
        const QList<Message> history = manager.fetchMessages(fixture().session.id);
        QList<Message> compacted = compactHistory(history);
        // The user's text comes from the full history, not the compacted one, so compaction cannot
        // affect it.
        QString prompt = buildSystemPrompt(fixture().session.systemPrompt, latestUserText(history));
        // The two headings show that the memories and lessons reached the prompt; without them a
        // shorter prompt would pass as a fast one.
        if (compacted.isEmpty() || !prompt.contains(QStringLiteral("## Your Memory"))
            || !prompt.contains(QStringLiteral("## Lessons from Past Tasks")))
            state.SkipWithError("incomplete prompt");
        benchmark::DoNotOptimize(compacted);
        benchmark::DoNotOptimize(prompt);
    }
}

} // namespace

// Wall time is used here and below, so waiting on files counts as well as processor time.
BENCHMARK(readHistory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(compact)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(buildPrompt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(promptSources)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(wholePipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // Everything the run writes under the home folder goes into this temporary one, deleted when
    // main returns, so the real user's data stays out of the figures.
    QTemporaryDir home;
    // The variables and the settings store are set before the application object and the
    // benchmarks exist, because QDir::homePath() reads HOME when the fixture is built.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    UserSettings::useStore(home.filePath(QStringLiteral("config/Kestrune/Kestrune.conf")));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
