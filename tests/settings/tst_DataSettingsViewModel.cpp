/*
 * Tests the view model behind the data settings pane: its figures, delete everything, clear
 * memory, the onboarding and tutorial resets, and showing the database folder. Most slots build a
 * DataSettingsFixture, put rows, files or settings in place, drive the view model and then read
 * the database and disk again instead of relying on what it reports. Destructive actions take two
 * calls, a request that opens a dialog and a confirm that acts, and a confirm without an open
 * dialog does nothing. Settings and the memory and image folders are reached through static calls,
 * so the helpers here need no handle to them.
 */
#include "DataSettingsFixture.h"

#include "automation/TaskScheduler.h"
#include "chat/ChatViewModel.h"
#include "core/AppConstants.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/MemoryStore.h"
#include "persistence/PastedImages.h"
#include "persistence/SessionManager.h"
#include "platform/FileReveal.h"
#include "support/ScriptedProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

namespace {

UserSettings &settings()
{
    return UserSettings::instance();
}

// An unreadable file yields a marker instead of empty bytes, so a comparison can tell a deleted
// file from an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Opening with WriteOnly truncates, so the file ends up holding exactly these bytes, and they are
// flushed when the QFile goes out of scope. QVERIFY returns from this helper only: a failed open
// is recorded as a failure, but the calling test runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Both ids are optional because a run can belong to a conversation, to a scheduled task, to both
// or to neither.
TaskRun addRun(DataSettingsFixture &f, std::optional<QUuid> sessionId, std::optional<QUuid> taskId = std::nullopt)
{
    TaskRun run;
    run.sessionId = sessionId;
    run.scheduledTaskId = taskId;
    run.label = QStringLiteral("Tidy the downloads folder");
    run.startedAt = StoredValues::now();
    TaskRunStore(f.database).insertRun(run);
    return run;
}

// Everything the pane might touch, for checking that an action left it alone.
struct Snapshot {
    // Row counts only: an added or removed row shows up in a comparison, an edit inside an
    // existing row does not.
    qint64 sessions, messages, runs, tasks;
    QStringList settingsKeys;
    QByteArray memoryFile;
    QStringList memoryFiles;
    bool operator==(const Snapshot &) const = default;
};

// Reads everything afresh from the database, settings and disk, so two calls around an action can
// be compared with ==. The values in the return statement are matched to the members by position
// and must keep the order of the struct.
Snapshot snapshot(DataSettingsFixture &f)
{
    QStringList keys;
    for (const QLatin1String key : {SettingsKeys::onboardingComplete, SettingsKeys::tutorialCompleted,
             SettingsKeys::dismissedTipIds, SettingsKeys::selectedProvider})
        keys.append(QStringLiteral("%1=%2").arg(key, settings().value(key).toStringList().join(u',')));
    return {f.count(QStringLiteral("sessions")), f.count(QStringLiteral("messages")),
        f.count(QStringLiteral("task_runs")), f.count(QStringLiteral("scheduled_tasks")), keys,
        readAll(MemoryStore::legacyFilePath()), QDir(MemoryStore::directory()).entryList(QDir::Files)};
}

} // namespace

class TestDataSettingsViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The session count takes in archived sessions, so one normal and two archived ones give 3.
    // Sizes are shown in SI units with one decimal: 40960 bytes would read 41.0 kB in an English
    // locale, since 40960 / 1000 = 40.96, and not 40.0 as with units of 1024.
    void figuresCountArchivedSessionsAndMeasureTheFile()
    {
        DataSettingsFixture f;
        QCOMPARE(f.viewModel.sessionCount(), 0);
        QVERIFY(f.viewModel.dbSize().isEmpty()); // until the pane appears
        f.addRichSession(QStringLiteral("Downloads"));
        f.addSession(QStringLiteral("Old"), true);
        f.addSession(QStringLiteral("Older"), true);
        f.viewModel.appeared();
        QCOMPARE(f.viewModel.sessionCount(), 3);
        const qint64 size = QFileInfo(f.database->path()).size();
        QVERIFY(size > 0);
        QCOMPARE(f.viewModel.dbSize(), QLocale().formattedDataSize(size, 1, QLocale::DataSizeSIFormat));
        QCOMPARE(f.viewModel.databasePath(), f.env.appSupport() + QStringLiteral("/kestrune.db"));

        // The file gone from disk: "N/A" at the next appearance.
        QVERIFY(QFile::remove(f.database->path()));
        // The same view model is asked again, which shows that each appearance measures the file
        // anew and does not keep the earlier text.
        f.viewModel.appeared();
        QCOMPARE(f.viewModel.dbSize(), QStringLiteral("N/A"));
    }

    void deleteEverythingKeepsRunsAndScheduledTasks()
    {
        DataSettingsFixture f;
        // A rich session brings four messages, so this one and the archived one make up the 2
        // sessions and 8 messages in the dialog text further down.
        const ConversationSession kept = f.addRichSession(QStringLiteral("Downloads"));
        const ConversationSession archived = f.addRichSession(QStringLiteral("Archived"), true);
        ScheduledTask task;
        task.name = QStringLiteral("Morning summary");
        task.prompt = QStringLiteral("Summarise my inbox");
        task.cronExpression = QStringLiteral("0 8 * * *");
        task.createdAt = StoredValues::now();
        ScheduledTaskStore(f.database).save(task);
        // The three runs cover a run with session and task, one with only a session, and one with
        // neither. All three must survive the delete.
        addRun(f, kept.id, task.id);
        addRun(f, archived.id);
        addRun(f, std::nullopt);
        // Fills the manager's list before the delete. Without this the check for an empty list at
        // the end could pass without any reload having taken place.
        f.appState.sessionManager()->loadSessions();
        QCOMPARE(f.appState.sessionManager()->sessions().size(), 1); // the manager lists unarchived ones
        f.viewModel.appeared();

        f.viewModel.requestDeleteAll();
        QVERIFY(f.viewModel.showDeleteConfirm());
        QCOMPARE(f.viewModel.deleteMessage(),
            QStringLiteral("This deletes 2 sessions and 8 messages. Task runs, scheduled tasks, memories, skills, keys "
                           "and settings are kept."));
        // Created after loadSessions() above, so the signal from that load is not counted and the
        // delete alone must account for exactly one.
        QSignalSpy reloaded(f.appState.sessionManager(), &SessionManager::sessionsChanged);
        f.viewModel.confirmDeleteAll();
        QVERIFY(!f.viewModel.showDeleteConfirm());
        QVERIFY(f.viewModel.deleteError().isEmpty());
        QCOMPARE(f.count(QStringLiteral("sessions")), 0);
        QCOMPARE(f.count(QStringLiteral("messages")), 0);
        QCOMPARE(f.count(QStringLiteral("task_runs")), 3);
        // The kept runs must not point at sessions that are gone. Two of the three had a session
        // id, and both have to be NULL now.
        QCOMPARE(f.database->read([](SqliteConnection &db) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM task_runs WHERE sessionId IS NOT NULL")).toLongLong();
        }),
            0);
        const QList<ScheduledTask> tasks = ScheduledTaskStore(f.database).all();
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks.first().name, task.name);
        QCOMPARE(reloaded.count(), 1);
        QVERIFY(f.appState.sessionManager()->sessions().isEmpty());
        // The count has dropped without another appeared(), so a successful delete refreshes the
        // figures itself.
        QCOMPARE(f.viewModel.sessionCount(), 0);
    }

    // The images pasted into the deleted conversations go with them, and so do loose ones kept
    // before images moved with their conversation; one still being composed stays.
    void deleteEverythingRemovesThePastedImagesOfTheSessions()
    {
        DataSettingsFixture f;
        const ConversationSession first = f.addRichSession(QStringLiteral("Screenshots"));
        const ConversationSession second = f.addRichSession(QStringLiteral("Archived"), true);
        const QDir root(PastedImages::directory());
        QStringList gone;
        // A conversation's images live in a folder named after its id without braces. The folder
        // path is what goes into the list, so the folder itself has to disappear and not just the
        // image in it.
        for (const ConversationSession &session : {first, second}) {
            const QString folder = root.filePath(session.id.toString(QUuid::WithoutBraces));
            QVERIFY(QDir().mkpath(folder));
            writeFile(folder + QStringLiteral("/Pasted image 2026-01-02 at 10.11.12.png"), "png");
            gone << folder;
        }
        // Lies directly in the image folder, belongs to no session folder and is not held, so the
        // delete takes it too.
        const QString old = root.filePath(QStringLiteral("Pasted image 2025-12-31 at 23.59.59.png"));
        writeFile(old, "png"); // from before
        gone << old;
        const QString composing = root.filePath(QStringLiteral("Pasted image 2026-01-02 at 10.11.13.png"));
        writeFile(composing, "png");
        // The hold is what separates this file from the loose one above: both lie in the same
        // folder and have the same form of name, yet only this one may survive.
        PastedImages::hold(composing);
        // One level above the image folder, to show that the clean-up does not reach outside it.
        const QString unrelated = QDir(root.filePath(QStringLiteral(".."))).filePath(QStringLiteral("shot.png"));
        writeFile(unrelated, "png");

        f.viewModel.requestDeleteAll();
        f.viewModel.confirmDeleteAll();
        QVERIFY(f.viewModel.deleteError().isEmpty());
        for (const QString &path : std::as_const(gone))
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        QVERIFY(QFileInfo::exists(composing));
        QVERIFY(QFileInfo::exists(unrelated));
        // Discarding is how a held image goes away, so the hold protects it from the delete but
        // not from this call.
        PastedImages::discard(composing);
        QVERIFY(!QFileInfo::exists(composing));
    }

    // An open chat window and a scheduled run hold conversations of their own: after Delete
    // Everything the window's next message starts a new conversation (no "disk space" error),
    // and the run ends as it would have, its record kept without a session.
    void deleteEverythingLetsGoOfOpenChatsAndRuns()
    {
        DataSettingsFixture f;
        // One scripted provider serves both the chat and the scheduler, so either of them gets the
        // reply "Noted." whatever it asks.
        auto provider = std::make_shared<ScriptedProvider>();
        provider->setResponder(
            [](const ScriptedRequest &, int) { return ScriptedReply::text(QStringLiteral("Noted.")); });
        const ConversationSession open = f.addSession(QStringLiteral("Trip plans"));
        f.addMessage(open.id, MessageRole::User, {TextBlock {QStringLiteral("Where to?")}});
        ChatServices services;
        services.database = f.database;
        services.appState = &f.appState;
        services.providerFor = [provider](const QString &, QString *) -> ModelProviderPtr { return provider; };
        services.mcpTools = []() -> QCoro::Task<QList<ToolPtr>> { co_return QList<ToolPtr> {}; };
        services.loadKey = [](const QString &) { return std::optional<QString>(QStringLiteral("sk-test")); };
        const auto chat = ChatViewModel::create(open, services);
        QCOMPARE(chat->displayMessages().size(), 1);

        // A scheduled run that has made its conversation and is held before its request.
        bool released = false;
        // This list and the flag above are captured by reference in the scheduler's callbacks.
        // They are declared before the scheduler, so they are destroyed after it.
        QStringList notices;
        TaskScheduler::Dependencies deps;
        deps.database = f.database;
        deps.provider = [provider](const QString &) -> ModelProviderPtr { return provider; };
        // Keeps the run waiting at a known point: the coroutine looks at the flag every 5 ms and
        // hands over its empty tool list only once the test sets it. Meanwhile the event loop
        // stays free for the chat.
        deps.extraTools = [&released]() -> QCoro::Task<QList<ToolPtr>> {
            while (!released)
                co_await Delay::sleep(5ms);
            co_return QList<ToolPtr> {};
        };
        deps.notify = [&notices](const QString &, const QString &body) { notices.append(body); };
        TaskScheduler scheduler(deps);
        ScheduledTask task;
        task.name = QStringLiteral("Morning summary");
        task.prompt = QStringLiteral("Summarise my inbox");
        task.cronExpression = QStringLiteral("0 8 * * *");
        task.createdAt = StoredValues::now();
        scheduler.store().save(task);
        // The lambda captures nothing and takes its arguments by value because the closure dies at
        // the end of this statement while the coroutine goes on. Parameters are copied into the
        // coroutine frame, whereas captures would dangle.
        [](TaskScheduler *s, ScheduledTask t) -> QCoro::Task<void> {
            auto run = s->runTask(std::move(t));
            co_await std::move(run);
        }(&scheduler, task);
        // Two sessions means the open chat's own and the one the run has just made. Deleting
        // before that would not test a run that loses its conversation.
        QVERIFY(waitUntil([&] { return f.count(QStringLiteral("sessions")) == 2; }));
        QVERIFY(scheduler.runningTaskIds().contains(task.id));

        // Flushes first so that lines still queued are counted too. The number is compared before
        // and after, not with zero, because setting up may have logged lines of its own.
        const auto managerLines = [] {
            DiagnosticLogger::flush();
            return DiagnosticLogger::recentLines(100000).filter(QStringLiteral("[SessionManager]")).size();
        };
        const qsizetype managerLinesBefore = managerLines();
        f.viewModel.requestDeleteAll();
        f.viewModel.confirmDeleteAll();
        QCOMPARE(f.count(QStringLiteral("sessions")), 0);
        // The open window has to let go of its session at once, before any new message. Otherwise
        // the next send would write to a row that no longer exists.
        QVERIFY(!chat->conversation()->session());
        QVERIFY(chat->displayMessages().isEmpty());
        QVERIFY(chat->conversation()->sessionManager()->sessions().isEmpty());

        chat->composer()->setInputText(QStringLiteral("Book the train"));
        chat->send();
        QVERIFY(waitUntil([&] { return !chat->runs()->hasActiveRun(); }));
        QCOMPARE(chat->errorMessageShown(), QString());
        // A session must exist again, and under a new id: the deleted one is not brought back.
        QVERIFY(chat->conversation()->session() && chat->conversation()->session()->id != open.id);
        const QList<Message> stored = SessionManager(f.database).fetchMessages(chat->conversation()->session()->id);
        // The user's message and the reply. The earlier "Where to?" went with the old conversation
        // and must not be written into the new one.
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.first().textContent(), QStringLiteral("Book the train"));
        QCOMPARE(stored.last().textContent(), QStringLiteral("Noted."));

        // Released only after the chat has been checked, so the run goes on with its session long
        // deleted and a new, unrelated one in the database.
        released = true;
        QVERIFY(waitUntil([&] { return scheduler.runningTaskIds().isEmpty(); }, 20000));
        QCOMPARE(notices, QStringList {QStringLiteral("Noted.")});
        const QList<TaskRun> runs = TaskRunStore(f.database).fetchRecentRuns(10);
        // One run from the chat message and one from the schedule, so sending in a chat records a
        // run as well.
        QCOMPARE(runs.size(), 2);
        for (const TaskRun &run : runs) {
            QCOMPARE(run.status, RunStatus::Done);
            // A run may have no session or the chat's new one. Any other id would be a reference
            // to a deleted conversation.
            QVERIFY2(!run.sessionId || run.sessionId == chat->conversation()->session()->id, qPrintable(run.label));
        }
        QCOMPARE(f.count(QStringLiteral("sessions")), 1); // the scheduled reply had nowhere to go
        QCOMPARE(managerLines(), managerLinesBefore); // nothing failed to save
    }

    // Calls the static text builders directly, so no database is needed. Zero takes the plural, "0
    // memories", and only one takes the singular.
    void countsSpeakInTheSingular()
    {
        QCOMPARE(DataSettingsViewModel::deleteMessageText(1, 1),
            QStringLiteral(
                "This deletes 1 session and 1 message. Task runs, scheduled tasks, memories, skills, keys and "
                "settings are kept."));
        QCOMPARE(DataSettingsViewModel::clearMemoryMessageText(0),
            QStringLiteral(
                "This deletes the agent's 0 memories and resets memory.md. Conversations, skills and settings "
                "are kept."));
        QCOMPARE(DataSettingsViewModel::clearMemoryMessageText(1),
            QStringLiteral("This deletes the agent's 1 memory and resets memory.md. Conversations, skills and settings "
                           "are kept."));
    }

    // The error must reach the pane with its own opening words followed by SQLite's reason, and
    // the figures must still show both sessions.
    void failingDeleteShowsItsErrorAndDeletesNothing()
    {
        DataSettingsFixture f;
        f.addRichSession(QStringLiteral("Downloads"));
        f.addSession(QStringLiteral("Second"));
        // A real failure inside the delete statement: the transaction must roll back whole.
        f.database->write([](SqliteConnection &db) {
            // RAISE(ABORT) undoes only the statement that failed and leaves the transaction open.
            // Anything deleted earlier in that transaction comes back only through a rollback,
            // which the counts below check: 2 sessions and the 4 messages of the rich one.
            db.execute(QStringLiteral("CREATE TRIGGER refuse_message_delete BEFORE DELETE ON messages "
                                      "BEGIN SELECT RAISE(ABORT, 'messages are locked'); END"));
        });
        f.viewModel.appeared();
        f.viewModel.requestDeleteAll();
        f.viewModel.confirmDeleteAll();
        QVERIFY2(f.viewModel.deleteError().contains(QStringLiteral("messages are locked")),
            qPrintable(f.viewModel.deleteError()));
        QVERIFY(f.viewModel.deleteError().startsWith(QStringLiteral("Could not delete the sessions: ")));
        QCOMPARE(f.count(QStringLiteral("sessions")), 2);
        QCOMPARE(f.count(QStringLiteral("messages")), 4);
        QCOMPARE(f.viewModel.sessionCount(), 2);
    }

    // Covers both orders: a stream that starts while the dialog is open closes it, and a request
    // made during a stream does not open it. The confirm that follows therefore finds no dialog
    // and deletes nothing.
    void deleteIsRefusedWhileAChatStreams()
    {
        DataSettingsFixture f;
        f.addSession(QStringLiteral("Busy"));
        QSignalSpy changed(&f.viewModel, &DataSettingsViewModel::canDeleteAllChanged);
        f.viewModel.requestDeleteAll();
        QVERIFY(f.viewModel.showDeleteConfirm());
        f.appState.setActiveStreamingCount(1); // a run starts while the dialog is open
        QCOMPARE(changed.count(), 1);
        QVERIFY(!f.viewModel.canDeleteAll());
        QVERIFY(!f.viewModel.showDeleteConfirm());
        f.viewModel.requestDeleteAll();
        f.viewModel.confirmDeleteAll();
        QVERIFY(!f.viewModel.showDeleteConfirm());
        QCOMPARE(f.count(QStringLiteral("sessions")), 1);
        // The refusal lasts only as long as the stream; with the count back at 0 the action is
        // available again.
        f.appState.setActiveStreamingCount(0);
        QVERIFY(f.viewModel.canDeleteAll());
    }

    void everyCancelChangesNothing()
    {
        DataSettingsFixture f;
        f.addRichSession(QStringLiteral("Downloads"));
        addRun(f, std::nullopt);
        // Settings, memory file and entry are given content before the snapshot, so that a reset
        // or removal by one of the cancelled actions would show as a difference.
        settings().setValue(SettingsKeys::onboardingComplete, true);
        settings().setValue(SettingsKeys::tutorialCompleted, true);
        settings().setValue(SettingsKeys::dismissedTipIds, QStringList {QStringLiteral("tip-a")});
        writeFile(MemoryStore::legacyFilePath(), "# Agent Memory\n- name: Ada");
        QVERIFY(MemoryStore::save(MemoryEntry::make(MemoryType::User, QStringLiteral("Name"), QStringLiteral("Ada"))));
        const Snapshot before = snapshot(f);

        f.viewModel.requestDeleteAll();
        f.viewModel.cancelDeleteAll();
        f.viewModel.requestClearMemory();
        // One saved entry gives a count of 1. The "name: Ada" line in memory.md is not counted as
        // a memory.
        QCOMPARE(f.viewModel.clearMemoryMessage(), DataSettingsViewModel::clearMemoryMessageText(1));
        f.viewModel.cancelClearMemory();
        f.viewModel.requestResetOnboarding();
        f.viewModel.cancelResetOnboarding();
        // A confirm with no open dialog (a stale click) does nothing either.
        f.viewModel.confirmDeleteAll();
        f.viewModel.confirmClearMemory();

        QVERIFY(before == snapshot(f));
        // Cancelling the onboarding reset must not quit the application either, which the snapshot
        // could not show.
        QCOMPARE(f.quitCalls, 0);
        QVERIFY(!f.viewModel.showDeleteConfirm() && !f.viewModel.showClearMemoryConfirm()
            && !f.viewModel.showResetOnboardingConfirm());
    }

    // Two stores are cleared in different ways: the entry files are deleted and their index is
    // written again for an empty list, while memory.md is overwritten with its placeholder text.
    // Files that are neither are left alone.
    void clearMemoryRemovesEntriesAndResetsTheFile()
    {
        DataSettingsFixture f;
        f.addSession(QStringLiteral("Kept"));
        MemoryStore::ensureMemoryFile();
        for (int i = 0; i < 3; ++i)
            QVERIFY(MemoryStore::save(
                MemoryEntry::make(MemoryType::Project, QStringLiteral("Fact %1").arg(i), QStringLiteral("body"))));
        const QString folder = MemoryStore::directory();
        writeFile(folder + QStringLiteral("/notes.txt"), "not an entry"); // not ours: stays
        writeFile(MemoryStore::legacyFilePath(), "# Agent Memory\n- name: Ada\n- likes tea");
        writeFile(MemoryStore::legacyFilePath() + QStringLiteral(".bak"), "older memory");
        f.viewModel.appeared();
        // Kept for comparison at the end: clearing the memory must change neither figure of the
        // database.
        const int sessions = f.viewModel.sessionCount();
        const QString size = f.viewModel.dbSize();

        f.viewModel.requestClearMemory();
        QCOMPARE(f.viewModel.clearMemoryMessage(), DataSettingsViewModel::clearMemoryMessageText(3));
        f.viewModel.confirmClearMemory();
        QVERIFY(f.viewModel.memoryError().isEmpty());
        QVERIFY(MemoryStore::loadAll().isEmpty());
        QVERIFY(DataSettingsViewModel::memoryEntryFiles().isEmpty());
        // The index stays and only the three entry files go. memory.md and its .bak do not appear
        // in this listing because they lie outside the entries' folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files),
            (QStringList {QStringLiteral("MEMORY.md"), QStringLiteral("notes.txt")}));
        QCOMPARE(
            readAll(folder + QStringLiteral("/MEMORY.md")).trimmed(), MemoryStore::indexText({}).toUtf8().trimmed());
        const QByteArray memory = readAll(MemoryStore::legacyFilePath());
        // Pins the length of the placeholder. The comparison below would still pass if the text
        // itself were changed, because both sides would change together.
        QCOMPARE(memory.size(), 67);
        QCOMPARE(memory, MemoryStore::legacyPlaceholderText().toUtf8());
        // The backup still holds its older text, so the clear neither deletes it nor overwrites it
        // with the memory just removed.
        QCOMPARE(readAll(MemoryStore::legacyFilePath() + QStringLiteral(".bak")), QByteArray("older memory"));
        QCOMPARE(f.viewModel.sessionCount(), sessions);
        QCOMPARE(f.viewModel.dbSize(), size);
        QCOMPARE(f.count(QStringLiteral("sessions")), 1);
    }

    // The error has to name what could not be cleared, here memory.md, after the general opening
    // words.
    void clearMemoryFailureIsShown()
    {
        DataSettingsFixture f;
        // memory.md as a folder cannot be replaced by a file.
        QVERIFY(QDir().mkpath(MemoryStore::legacyFilePath()));
        f.viewModel.requestClearMemory();
        f.viewModel.confirmClearMemory();
        QVERIFY2(f.viewModel.memoryError().startsWith(QStringLiteral("Could not clear all of the memory: memory.md")),
            qPrintable(f.viewModel.memoryError()));
    }

    void resetOnboardingQuitsAndTouchesNothingElse()
    {
        DataSettingsFixture f;
        f.addRichSession(QStringLiteral("Downloads"));
        settings().setValue(SettingsKeys::onboardingComplete, true);
        // Set to something other than the default of 0 used when reading it back, so a removed key
        // could not pass for a kept one. The reset removes the completed flag only, not the step.
        settings().setValue(SettingsKeys::onboardingCurrentStep, 3);
        settings().setValue(SettingsKeys::selectedProvider, QStringLiteral("openai"));
        writeFile(MemoryStore::legacyFilePath(), "# Agent Memory\n- name: Ada");
        // Taken before the reset and checked below to contain the key. Without that, its absence
        // afterwards would prove nothing.
        const QByteArray conf = readAll(f.env.settingsFile());

        f.viewModel.requestResetOnboarding();
        QVERIFY(f.viewModel.showResetOnboardingConfirm());
        f.viewModel.confirmResetOnboarding();
        // The fixture counts the request to quit, so the test carries on and can look at what was
        // left behind. The settings file must already lack the key by then, because a real quit
        // ends the process.
        QCOMPARE(f.quitCalls, 1);
        QVERIFY(!settings().contains(SettingsKeys::onboardingComplete));
        QCOMPARE(settings().integer(SettingsKeys::onboardingCurrentStep, 0), 3);
        QCOMPARE(settings().string(SettingsKeys::selectedProvider), QStringLiteral("openai"));
        QVERIFY(!readAll(f.env.settingsFile()).contains("onboardingComplete")); // on disk already
        QVERIFY(conf.contains("onboardingComplete"));
        QCOMPARE(f.count(QStringLiteral("sessions")), 1);
        QCOMPARE(f.count(QStringLiteral("messages")), 4);
        QCOMPARE(readAll(MemoryStore::legacyFilePath()), QByteArray("# Agent Memory\n- name: Ada"));
    }

    void resetTutorialAsksForTheTour()
    {
        DataSettingsFixture f;
        settings().setValue(SettingsKeys::tutorialCompleted, true);
        settings().setValue(SettingsKeys::tutorialCurrentStep, 2);
        settings().setValue(SettingsKeys::dismissedTipIds, QStringList {QStringLiteral("a"), QStringLiteral("b")});
        QStringList posted;
        QObject context;
        // Reads the setting at the moment of the notification. The flag has to be cleared before
        // the tour is asked for, so if it still reads true, "early" is recorded instead of the
        // name and the comparison fails.
        f.notifications.addObserver(NotificationCenter::showTutorial, &context, [&](const Notification &n) {
            posted.append(settings().boolean(SettingsKeys::tutorialCompleted, true) ? QStringLiteral("early") : n.name);
        });
        f.viewModel.resetTutorial();
        QCOMPARE(posted, QStringList {NotificationCenter::showTutorial});
        // The flag is stored as false, not removed as with onboarding. Reading it with a default
        // of true confirms this, since a removed key would read true.
        QVERIFY(settings().contains(SettingsKeys::tutorialCompleted));
        QCOMPARE(settings().boolean(SettingsKeys::tutorialCompleted, true), false);
        QVERIFY(!settings().contains(SettingsKeys::dismissedTipIds));
        QCOMPARE(settings().integer(SettingsKeys::tutorialCurrentStep, 0), 2);
    }

    void showInFolderOpensTheDatabasesFolder()
    {
        DataSettingsFixture f;
        QStringList opened;
        // The opener is held statically by FileReveal and captures a local list by reference, so
        // it must be taken out again before this slot returns.
        FileReveal::setFolderOpener([&](const QString &folder) {
            opened.append(folder);
            return true;
        });
        f.viewModel.revealDatabase(); // no file manager on the test bus: its folder opens
        const bool done = waitUntil([&] { return !opened.isEmpty(); });
        // Comes before the QVERIFY on purpose: a failing QVERIFY returns at once and would leave
        // the opener in place with a reference to a list that is gone.
        FileReveal::setFolderOpener({});
        QVERIFY(done);
        QCOMPARE(opened, QStringList {QFileInfo(f.database->path()).absolutePath()});
    }

    void recoveryDatabaseIsMeasuredAndWarned()
    {
        // Uses the bare environment and not the fixture, because the unusable file has to be there
        // before any database is opened in the folder.
        TestEnvironment env;
        // A primary file that is not a database: the recovery file opens beside it.
        QDir().mkpath(env.appSupport());
        // An SQLite file starts with a fixed header text, which 4096 times the letter x does not
        // contain, so SQLite refuses it as a database.
        writeFile(env.appSupport() + QStringLiteral("/kestrune.db"), QByteArray(4096, 'x'));
        AppDatabase::Opening opening = AppDatabase::openInFolder(env.appSupport());
        QVERIFY(opening.database);
        QVERIFY(opening.database->path().endsWith(QLatin1String(AppDatabase::recoveryFileName)));
        AppState state(opening.database);
        NotificationCenter center(nullptr);
        DataSettingsViewModel viewModel(opening.database, &state, &center);
        viewModel.appeared();
        QCOMPARE(viewModel.databasePath(), opening.database->path());
        QCOMPARE(viewModel.dbSize(),
            QLocale().formattedDataSize(QFileInfo(opening.database->path()).size(), 1, QLocale::DataSizeSIFormat));
        // Checked on its own first: if both warnings were empty, the comparison below would pass
        // without any warning being shown.
        QVERIFY(!viewModel.databaseWarning().isEmpty());
        QCOMPARE(viewModel.databaseWarning(), opening.database->warning());
    }
};

// The guiless main creates a QCoreApplication, which gives the timers and coroutines an event loop
// without needing a display. The moc file is included below because the Q_OBJECT class is declared
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDataSettingsViewModel)
#include "tst_DataSettingsViewModel.moc"
