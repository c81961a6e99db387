#include "automation/TaskScheduler.h"

#include "agent/AgentRuntime.h"
#include "agent/HistoryCompaction.h"
#include "agent/SystemPromptBuilder.h"
#include "agent/ToolCallPairing.h"
#include "agent/ToolExecutor.h"
#include "automation/Playbooks.h"
#include "core/AsyncStream.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionManager.h"
#include "persistence/TaskRunRecorder.h"
#include "persistence/TaskRunStore.h"
#include "text/MarkdownBlocks.h"

#include <QLocale>
#include <QPointer>
#include <QScopeGuard>

// One scheduled run, unattended, in a conversation of its own, and what the user is told of it.

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("TaskScheduler");
constexpr qsizetype kNotificationLength = 200;

// "Mar 5, 9:41 AM" in the user's locale and zone.
QString dayAndTime(const QDateTime &when)
{
    const QLocale locale = QLocale::system();
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), QStringLiteral("MMM d")) + QStringLiteral(", ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

} // namespace

void TaskScheduler::setRunning(const QUuid &id, bool running)
{
    const bool changed = running ? !m_runningTaskIds.contains(id) : m_runningTaskIds.contains(id);
    if (!changed)
        return;
    if (running)
        m_runningTaskIds.insert(id);
    else
        m_runningTaskIds.remove(id);
    Q_EMIT runningTaskIdsChanged();
}

QCoro::Task<void> TaskScheduler::runTask(ScheduledTask task)
{
    QPointer<TaskScheduler> self(this);
    setRunning(task.id, true);
    // Every way out of the run, a missing provider and an exception included, frees its id.
    const auto release = qScopeGuard([self, id = task.id] {
        if (self)
            self->setRunning(id, false);
    });

    const UserSettings &settings = UserSettings::instance();
    const QString providerId
        = settings.string(QString(SettingsKeys::selectedProvider), QString(SettingsKeys::defaultProvider));
    const QString modelId = settings.string(QString(SettingsKeys::selectedModel), QString(SettingsKeys::defaultModel));
    const ModelProviderPtr provider = providerForRun(task, providerId);
    if (!provider)
        co_return;

    // Taken for its due time, stored, before anything runs: a run that could not be marked
    // would run again after a restart, and one marked is made again if Kestrune ends before it.
    const ScheduledTaskStore::Taken taken = takeRun(task);
    if (!taken.taken)
        co_return;
    const QString madeAgain = taken.remakes ? madeAgainNote(*taken.remakes) : QString();

    const std::shared_ptr<AppDatabase> database = m_dependencies.database;
    SessionManager sessions(database);
    const ConversationSession session = openConversation(sessions, task, providerId, modelId);
    const QString systemPrompt = buildSystemPrompt();
    const QList<Message> messages = requestHistory(compactHistory(sessions.fetchMessages(session.id),
        defaultCompactionTokenBudget, defaultCharactersPerToken, defaultToolResultsKept));

    auto loading = loadExtraTools(task.name);
    const QList<ToolPtr> extraTools = co_await std::move(loading);
    if (!self)
        co_return;

    AgentRuntime runtime(ToolExecutor::makeWithAgent(provider, modelId, extraTools, true));
    TaskRunRecorder recorder(TaskRunStore(database), task.name, std::nullopt, task.id);
    auto following = followRun(runtime.run(messages, systemPrompt, provider, modelId, session.id, true), recorder,
        sessions, session.id, task.name);
    const RunOutcome outcome = co_await std::move(following);
    if (!self)
        co_return;

    // Only the run's times: the task may have been switched off or deleted while it ran.
    const QDateTime ranAt = now();
    storeRun(task, ranAt, ScheduledTask::nextRunDate(ranAt, task.cronExpression));
    reportRun(task.name, madeAgain, outcome);
}

ModelProviderPtr TaskScheduler::providerForRun(const ScheduledTask &task, const QString &providerId)
{
    const ModelProviderPtr provider = m_dependencies.provider(providerId);
    if (provider)
        return provider;
    DiagnosticLogger::warn(kCategory,
        QStringLiteral("Provider '%1' not found for scheduled task '%2', skipping").arg(providerId, task.name));
    // The task stays due and is tried at every working tick; the user hears of it once.
    if (!m_providerNoticeSent.contains(task.id)) {
        m_providerNoticeSent.insert(task.id);
        postNotification(task.name, QStringLiteral("%1 failed: Provider '%2' not found").arg(task.name, providerId));
    }
    return nullptr;
}

ConversationSession TaskScheduler::openConversation(
    SessionManager &sessions, const ScheduledTask &task, const QString &providerId, const QString &modelId) const
{
    const QString prompt
        = task.prompt == QLatin1String(ScheduledTask::heartbeatExpression) ? Playbooks::heartbeatPrompt() : task.prompt;
    const ConversationSession session = sessions.createSession(providerId, modelId, std::nullopt);
    sessions.setCurrentSession(session);
    sessions.loadMessages(session.id);
    sessions.updateTitle(session.id, sessionTitle(task.name, now()));
    sessions.addMessage(Message::text(session.id, MessageRole::User, prompt));
    return session;
}

QCoro::Task<QList<ToolPtr>> TaskScheduler::loadExtraTools(QString taskName)
{
    try {
        auto loading = m_dependencies.extraTools();
        co_return co_await std::move(loading);
    } catch (const std::exception &error) {
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("Extra tools unavailable for scheduled task '%1': %2")
                .arg(taskName, QString::fromUtf8(error.what())));
    }
    co_return QList<ToolPtr>();
}

QCoro::Task<TaskScheduler::RunOutcome> TaskScheduler::followRun(AsyncStream<AgentEvent> events,
    TaskRunRecorder &recorder, SessionManager &sessions, QUuid sessionId, QString taskName)
{
    RunOutcome outcome;
    QString &reply = outcome.reply;
    qsizetype attemptStart = 0; // where the text of the current model request starts in `reply`
    try {
        while (true) {
            std::optional<AgentEvent> event = co_await events.next();
            if (!event)
                break;
            recorder.record(*event);
            switch (event->kind) {
            case AgentEvent::Kind::TextDelta:
                // Each model turn's text is a paragraph of its own, as the chat shows them apart.
                if (reply.size() == attemptStart && attemptStart > 0 && !event->text.isEmpty())
                    reply += QStringLiteral("\n\n");
                reply += event->text;
                break;
            case AgentEvent::Kind::ReflectionNote:
            case AgentEvent::Kind::ToolResult:
                // A retried request's text is streamed again by the next attempt.
                if (event->discardsAttempt)
                    reply.truncate(attemptStart);
                attemptStart = reply.size();
                break;
            case AgentEvent::Kind::Error:
                outcome.failure = event->text;
                break;
            case AgentEvent::Kind::Done:
                // A run that reported an error has no reply worth keeping.
                if (outcome.failure)
                    break;
                // Every conversation was deleted meanwhile (Delete Everything): the run still
                // ends as it would have; only its reply has no conversation to go to.
                if (!sessions.currentSession()) {
                    DiagnosticLogger::info(kCategory,
                        QStringLiteral("Conversation of scheduled task '%1' was deleted during its run; reply not "
                                       "stored")
                            .arg(taskName));
                } else if (!reply.trimmed().isEmpty()) {
                    // A blank reply is no turn: stored, it would go out as an empty text block.
                    Message answer = Message::text(sessionId, MessageRole::Assistant, reply);
                    answer.tokenCount = event->usage.inputTokens + event->usage.outputTokens;
                    sessions.addMessage(answer);
                }
                break;
            default:
                break;
            }
        }
    } catch (const std::exception &error) {
        outcome.failure = QString::fromUtf8(error.what());
        recorder.record(AgentEvent::error(*outcome.failure));
    }
    co_return outcome;
}

void TaskScheduler::reportRun(const QString &taskName, const QString &madeAgain, const RunOutcome &outcome)
{
    if (outcome.failure) {
        postNotification(taskName, madeAgain + QStringLiteral("%1 failed: %2").arg(taskName, *outcome.failure));
    } else if (!isSilentReply(outcome.reply)) {
        postNotification(taskName, madeAgain + outcome.reply.trimmed());
    }
}

void TaskScheduler::postNotification(const QString &taskName, const QString &body)
{
    m_dependencies.notify(notificationTitle(taskName), notificationBody(body));
}

QString TaskScheduler::notificationTitle(const QString &taskName)
{
    return oneLine(QStringLiteral("Kestrune — ") + taskName);
}

QString TaskScheduler::notificationBody(const QString &text)
{
    // A reply is Markdown, and a notification server shows text as it comes (or with its own few
    // tags): the reply goes as it reads, its markers out.
    return oneLine(Graphemes::prefix(MarkdownBlocks::plainText(text), kNotificationLength));
}

bool TaskScheduler::isSilentReply(const QString &reply)
{
    const QString trimmed = reply.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String("HEARTBEAT_OK");
}

QString TaskScheduler::sessionTitle(const QString &taskName, const QDateTime &when)
{
    return taskName + QStringLiteral(" — ") + dayAndTime(when);
}

QString TaskScheduler::madeAgainNote(const QDateTime &dueAt)
{
    return QStringLiteral("Made again: Kestrune ended before its run of %1 was saved as finished. ")
        .arg(dayAndTime(dueAt));
}

QString TaskScheduler::cutShortAgainNotice(const QString &taskName, const QDateTime &dueAt)
{
    return QStringLiteral("%1 was cut short again: Kestrune ended while it made again the run of %2. It is not "
                          "made a third time; it runs next at its usual time.")
        .arg(taskName, dayAndTime(dueAt));
}

} // namespace kestrune
