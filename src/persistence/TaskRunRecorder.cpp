/*
 * Writes the trace of an agent run to the store while the run goes on. The constructor inserts the
 * run; record() then turns events into steps, which recordStep() numbers and stores together with
 * the updated run, until a closing event or closeUnfinished() leads to finalize(). A tool call and
 * its result meet through the event id in m_pendingStart, and m_attemptCalls holds the calls to
 * close if their request is retried. File writes put their undo data into the step, and their
 * journal entries are settled only once that step is stored.
 */
#include "persistence/TaskRunRecorder.h"

#include "persistence/AppDatabase.h"
#include "persistence/FileBackups.h"
#include "persistence/SessionDeletions.h"

#include "core/AppConstants.h"
#include "core/AutonomyLevel.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/KestruneError.h"
#include "core/StoredValues.h"
#include "core/UntrustedText.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("TaskRunRecorder");
constexpr qsizetype kDetailLimit = 2000;

// Call it from a catch block: elsewhere there is no current exception to describe.
QString describeCurrent()
{
    return describeException(std::current_exception());
}

// A missing key and a value of another type both read as an empty string, so {"command": 5} gives
// no command text and callers need no type checks.
QString stringMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// A value as a person would write it: strings bare, whole numbers without a fraction.
QString plainText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Below 2^53 a double holds whole numbers exactly and the cast to qint64 cannot overflow,
        // so 3.0 becomes "3".
        if (std::trunc(number) == number && std::abs(number) < 9007199254740992.0)
            return QString::number(qint64(number));
        // Seventeen significant digits tell any two doubles apart; the price is that 0.1 shows as
        // 0.10000000000000001.
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

QString lastPathComponent(QString path)
{
    if (path.isEmpty())
        return path;
    // Trailing slashes go first, so "/home/docs/" gives "docs" and not an empty name. Stopping at
    // one character keeps the root: "//" ends as "/".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    // Without a slash lastIndexOf() gives -1, so the cut starts at 0 and the whole text is
    // returned.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString browserSummary(const QJsonObject &input)
{
    const QJsonValue action = input.value(QLatin1String("action"));
    QString summary = QStringLiteral("browser.") + (action.isString() ? action.toString() : QStringLiteral("?"));
    QString target;
    const QJsonValue url = input.value(QLatin1String("url"));
    // A textual url wins over elementId. With action "click" and elementId 7 the summary is
    // "browser.click: 7"; with neither target it is just "browser.click".
    if (url.isString())
        target = url.toString();
    else if (input.contains(QLatin1String("elementId")))
        target = plainText(input.value(QLatin1String("elementId")));
    const QString shown = Graphemes::prefix(target, 40);
    if (!shown.isEmpty())
        summary += QStringLiteral(": ") + shown;
    return summary;
}

QString firstLine(const QString &text)
{
    // Besides line feed and carriage return this covers vertical tab, form feed, next line and the
    // Unicode line and paragraph separators. "a\r\nb" is cut at the carriage return, so none is
    // left at the end.
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    const qsizetype at = text.indexOf(lineBreak);
    return at < 0 ? text : text.left(at);
}

bool liesInside(const QString &path, const QString &folder)
{
    // A relative path would depend on the working directory, so it counts as outside.
    if (!QDir::isAbsolutePath(path))
        return false;
    // The added slash makes the prefix end at a folder boundary: for "/data/b", the path
    // "/data/b2/x" does not match. cleanPath() folds ".." beforehand, so "/data/b/../x" is
    // compared as "/data/x". The folder itself does not count as inside.
    const QString cleanFolder = QDir::cleanPath(folder) + u'/';
    return QDir::cleanPath(path).startsWith(cleanFolder);
}

// What a revert needs, as the write tool recorded it while writing. The result text repeats
// the model's own path unescaped, so nothing of the revert is ever read from it.
void keepUndoRecord(const FileWriteRecord &record, TaskStep &step)
{
    step.undoTarget = record.writtenPath;
    step.undoExisted = record.existed;
    // A backup path outside the backup folder is dropped together with its digest and mode; the
    // step then still names the written file, but no copy to put back.
    if (record.backupPath && liesInside(*record.backupPath, FileBackups::directory())) {
        step.undoToken = record.backupPath;
        step.undoDigest = record.backupDigest;
        if (record.backupMode)
            step.undoMode = qint64(*record.backupMode);
    }
    step.undoWrittenDigest = record.writtenDigest;
}

// What a revert of each file a sub-agent overwrote within the step's call needs, kept the same way.
void keepSubagentUndos(const QList<FileWriteRecord> &records, TaskStep &step)
{
    for (const FileWriteRecord &record : records) {
        // Unlike keepUndoRecord(), which notes the target in any case, this skips a record
        // entirely when it has no backup inside the folder or its target is relative.
        if (!record.backupPath || !liesInside(*record.backupPath, FileBackups::directory())
            || !QDir::isAbsolutePath(record.writtenPath))
            continue;
        std::optional<qint64> mode;
        if (record.backupMode)
            mode = qint64(*record.backupMode);
        // The values are positional and must follow the member order of StepUndo.
        step.moreUndos.append(
            StepUndo {*record.backupPath, record.writtenPath, record.backupDigest, mode, record.writtenDigest});
    }
}

// Stored with their undo, the writes need their journal entries no more.
void settleWrites(const std::optional<FileWriteRecord> &fileWrite, const QList<FileWriteRecord> &subagentWrites)
{
    if (fileWrite && fileWrite->hold)
        fileWrite->hold->settle();
    for (const FileWriteRecord &record : subagentWrites) {
        if (record.hold)
            record.hold->settle();
    }
}

} // namespace

TaskRunRecorder::TaskRunRecorder(
    TaskRunStore store, const QString &label, std::optional<QUuid> sessionId, std::optional<QUuid> scheduledTaskId)
    : m_store(std::move(store))
{
    m_run.id = QUuid::createUuid();
    m_run.sessionId = sessionId;
    m_run.scheduledTaskId = scheduledTaskId;
    m_run.label = label.isEmpty() ? QStringLiteral("Agent run") : label;
    m_run.status = RunStatus::Running;
    m_run.startedAt = StoredValues::now();
    // A scheduled task's run is unattended: it never asks, whatever the setting.
    m_run.autonomyLevel = autonomyDisplayName(scheduledTaskId.has_value());
    // The insert comes first, so the new run counts towards the 500 that pruning keeps. A failed
    // insert skips the pruning as well, but the recorder is still constructed and goes on with its
    // own copy of the run.
    try {
        m_store.insertRun(m_run);
        m_store.pruneOldRuns(500);
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to create run: ") + describeCurrent());
    }
    if (m_run.sessionId) {
        // The stored row lost its session with the delete; a rewrite naming it would fail.
        m_sessionsDeleted = QObject::connect(
            &SessionDeletions::instance(), &SessionDeletions::allDeleted, [this](const QString &databasePath) {
                // The signal names the database it concerns; a delete in another one leaves this
                // run's session alone.
                if (databasePath == m_store.database()->path())
                    m_run.sessionId.reset();
            });
    }
}

TaskRunRecorder::~TaskRunRecorder()
{
    // The connected lambda holds `this` and has no context object to end it, so without this call
    // a later signal would write into a destroyed recorder. If the run had no session the
    // connection is empty and the call does nothing.
    QObject::disconnect(m_sessionsDeleted);
}

void TaskRunRecorder::record(const AgentEvent &event)
{
    using Kind = AgentEvent::Kind;
    // This runs before the switch so that the closing results of dropped calls are numbered ahead
    // of the note that announces the retry. Two calls followed by such a note get a closing result
    // each; if another event, such as a result, came between, the list is already empty and the
    // note closes nothing.
    if (event.kind == Kind::ReflectionNote && event.discardsAttempt)
        recordRetriedCalls();
    else if (event.kind != Kind::TextDelta && event.kind != Kind::ToolCall)
        m_attemptCalls.clear(); // the model's request has ended: its calls are answered from here on
    TaskStep step;
    switch (event.kind) {
    case Kind::TextDelta:
    case Kind::ToolConfirmationNeeded:
        return;
    case Kind::ToolCall:
        m_attemptCalls.append({event.id, event.name});
        // The start time stays here until the result or a retry removes it.
        m_pendingStart.insert(event.id, StoredValues::now());
        step.phase = StepPhase::ToolCall;
        step.summary = toolCallSummary(event.name, event.input);
        step.detail = cutToSize(event.input);
        step.toolName = event.name;
        recordStep(std::move(step));
        return;
    case Kind::ToolResult: {
        const auto started = m_pendingStart.find(event.id);
        // A result whose call was not seen is still recorded, only without a duration.
        if (started != m_pendingStart.end()) {
            // Milliseconds become seconds: 1500 ms is stored as 1.5.
            step.duration = double(started.value().msecsTo(StoredValues::now())) / 1000.0;
            m_pendingStart.erase(started);
        }
        step.phase = StepPhase::ToolResult;
        step.summary = toolResultSummary(event.name, event.content, event.isError);
        step.detail = cutToSize(event.content);
        step.toolName = event.name;
        step.isError = event.isError;
        // Only file_write fills the step's own undo fields; writes by sub-agents go into its
        // separate list, whatever the tool.
        if (event.fileWrite && event.name == QLatin1String("file_write"))
            keepUndoRecord(*event.fileWrite, step);
        keepSubagentUndos(event.subagentWrites, step);
        // Unstored, the writes keep their entries: the next start tells what they did.
        if (recordStep(std::move(step)))
            settleWrites(event.fileWrite, event.subagentWrites);
        // The result above is stored first, so the late outcome, when it comes, is placed after
        // it.
        if (event.late)
            recordLateOutcome(event.name, *event.late);
        return;
    }
    case Kind::PlanCreated:
        step.phase = StepPhase::Plan;
        step.summary = QStringLiteral("Plan created");
        step.detail = event.text;
        recordStep(std::move(step));
        return;
    case Kind::ReflectionNote:
        step.phase = StepPhase::Reflection;
        step.summary = event.text;
        recordStep(std::move(step));
        return;
    case Kind::Done: {
        const qint64 tokens = event.usage.inputTokens + event.usage.outputTokens;
        // The runtime sends done after error too: the run keeps its failure and the tokens it
        // spent, and gets no "Completed" step, which would read as success after its error.
        if (m_run.status == RunStatus::Error) {
            // After an error the first finalize() stored 0 tokens. A following done event with
            // 1200 input and 300 output tokens stores 1500, keeps the error status and moves the
            // finish time to now.
            finalize(RunStatus::Error, tokens);
            return;
        }
        step.phase = StepPhase::Done;
        step.summary = QStringLiteral("Completed — %1 tokens").arg(tokens);
        recordStep(std::move(step));
        finalize(RunStatus::Done, tokens);
        return;
    }
    case Kind::Error:
        step.phase = StepPhase::Error;
        step.summary = event.text;
        step.isError = true;
        recordStep(std::move(step));
        // No usage is read from an error event; the count stays 0 unless a done event follows.
        finalize(RunStatus::Error, 0);
        return;
    }
}

void TaskRunRecorder::recordRetriedCalls()
{
    // The calls the failed request asked for never run: the request is made again, and the
    // timeline must not leave them looking as if they were still under way.
    const QString content = AgentEvent::retriedCallResult();
    // The exchange empties the member before the loop starts, so these calls cannot be closed a
    // second time by a later retry.
    for (const auto &[id, name] : std::exchange(m_attemptCalls, {})) {
        // No start time left means that the call already has its result, so it gets no second one.
        if (!m_pendingStart.remove(id))
            continue;
        TaskStep step;
        step.phase = StepPhase::ToolResult;
        step.summary = toolResultSummary(name, content, true);
        step.detail = content;
        step.toolName = name;
        step.isError = true;
        recordStep(std::move(step));
    }
}

void TaskRunRecorder::closeUnfinished(const QString &reason)
{
    // finalize() sets both the status and the finish time, so calling this after done or error, or
    // twice, changes nothing.
    if (m_run.status != RunStatus::Running || m_run.finishedAt)
        return;
    TaskStep step;
    step.phase = StepPhase::Error;
    step.summary = reason;
    step.isError = true;
    // The step goes first because recordStep() also rewrites the run, still as running; finalize()
    // then writes the closed state last.
    recordStep(std::move(step));
    finalize(RunStatus::Error, 0);
}

void TaskRunRecorder::recordLateOutcome(const QString &name, LateToolOutcome &late)
{
    // The run may be over (and this recorder gone) by the time the work ends: the step goes
    // straight to the store, after the run's last step.
    late.onFinished = [store = m_store, runId = m_run.id, name](const ToolResult &result) {
        TaskStep step;
        step.runId = runId;
        step.startedAt = StoredValues::now();
        step.phase = StepPhase::ToolResult;
        const QString content = QStringLiteral("Finished after the run went on without it: ") + result.content;
        step.summary = toolResultSummary(name, content, result.isError);
        step.detail = cutToSize(content);
        step.toolName = name;
        step.isError = result.isError;
        if (result.fileWrite && name == QLatin1String("file_write"))
            keepUndoRecord(*result.fileWrite, step);
        keepSubagentUndos(result.subagentWrites, step);
        try {
            const QList<TaskStep> steps = store.fetchSteps(runId);
            // fetchSteps() sorts by sortOrder, so the last entry has the highest number: after 7
            // the new step gets 8, and a run without steps starts at 0.
            step.sortOrder = steps.isEmpty() ? 0 : steps.constLast().sortOrder + 1;
            store.insertStep(step);
            // Reached only if the insert did not throw, so a step that could not be stored leaves
            // the journal entries unsettled.
            settleWrites(result.fileWrite, result.subagentWrites);
        } catch (...) {
            DiagnosticLogger::error(
                kCategory, QStringLiteral("Failed to append step: ") + describeException(std::current_exception()));
        }
    };
}

bool TaskRunRecorder::recordStep(TaskStep step)
{
    step.id = QUuid::createUuid();
    step.runId = m_run.id;
    step.startedAt = StoredValues::now();
    step.sortOrder = m_sortOrder;
    // The number advances before the write, so a step that fails leaves a gap and its number is
    // not used again. The third step has sortOrder 2 and makes the run's stepCount 3.
    ++m_sortOrder;
    m_run.stepCount = m_sortOrder;
    // The run is rewritten also when the step failed, so its count stays that of the events.
    const TaskRunStore::StepWrite outcome = m_store.appendStep(step, m_run);
    if (outcome.stepError) {
        DiagnosticLogger::error(
            kCategory, QStringLiteral("Failed to append step: ") + describeException(outcome.stepError));
        // The run says that its trace lacks steps; a later write of the run carries the count
        // when this one cannot.
        ++m_run.unsavedStepCount;
        // The run just stored still has the old unsaved count, so it is written again. If its own
        // write failed too, a second try is skipped and the count waits in m_run. A failure here
        // is swallowed for the same reason.
        if (!outcome.runError) {
            try {
                m_store.updateRun(m_run);
            } catch (...) {
            }
        }
    }
    if (outcome.runError)
        DiagnosticLogger::error(
            kCategory, QStringLiteral("Failed to update run: ") + describeException(outcome.runError));
    // A failed run update does not matter here: callers settle file writes on the strength of the
    // step alone.
    return !outcome.stepError;
}

void TaskRunRecorder::finalize(RunStatus status, qint64 tokenCount)
{
    // The in-memory run is closed before the write and stays closed if the write fails, so
    // closeUnfinished() will not add an error step afterwards.
    m_run.status = status;
    m_run.finishedAt = StoredValues::now();
    m_run.tokenCount = tokenCount;
    try {
        m_store.updateRun(m_run);
    } catch (...) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to finalize run: ") + describeCurrent());
    }
}

QString TaskRunRecorder::toolCallSummary(const QString &name, const QString &input)
{
    // Input that is not a JSON object, broken JSON included, leaves just the tool name.
    const QJsonDocument document = QJsonDocument::fromJson(input.toUtf8());
    if (!document.isObject())
        return name;
    const QJsonObject object = document.object();
    if (name == QLatin1String("shell_command"))
        return QStringLiteral("shell: ") + Graphemes::prefix(stringMember(object, "command"), 60);
    if (name == QLatin1String("file_write")) {
        // Both values go into one arg() call, so a "%2" inside a file name is not taken for a
        // placeholder. The size is that of the UTF-8 form: 2048 ASCII characters written to
        // "/tmp/a.txt" give "file_write: a.txt (2.0 KB)".
        return QStringLiteral("file_write: %1 (%2)")
            .arg(lastPathComponent(stringMember(object, "file_path")),
                formatByteCount(stringMember(object, "content").toUtf8().size()));
    }
    if (name == QLatin1String("file_read"))
        return QStringLiteral("file_read: ") + lastPathComponent(stringMember(object, "file_path"));
    if (name == QLatin1String("web_search"))
        return QStringLiteral("web_search: \"%1\"").arg(Graphemes::prefix(stringMember(object, "query"), 50));
    if (name == QLatin1String("web_fetch"))
        return QStringLiteral("web_fetch: ") + Graphemes::prefix(stringMember(object, "url"), 60);
    if (name == QLatin1String("browser"))
        return browserSummary(object);
    // Without this case the general form below would put the start of the first argument into the
    // summary.
    if (name == QLatin1String("memory_write"))
        return name;
    if (object.isEmpty())
        return name;
    // QJsonObject keeps its keys sorted, so "first" means first by key and not as written:
    // {"b":1,"a":2} for a tool t gives "t (a: 2)". The empty check above makes the iterator valid
    // to read.
    const auto first = object.constBegin();
    return QStringLiteral("%1 (%2: %3)").arg(name, first.key(), Graphemes::prefix(plainText(first.value()), 40));
}

QString TaskRunRecorder::toolResultSummary(const QString &name, const QString &content, bool isError)
{
    const QString prefix = isError ? QStringLiteral("→ ERROR: ") : QStringLiteral("→ ");
    // The marker is for the model, and a failure's own "Error: " would say it twice.
    QString trimmed = UntrustedText::withoutMarker(content).toString().trimmed();
    // The prefix already says ERROR, so "error: no such file" becomes "→ ERROR: no such file". The
    // 6 is the length of "Error:".
    if (isError && trimmed.startsWith(QLatin1String("Error:"), Qt::CaseInsensitive))
        trimmed = trimmed.sliced(6).trimmed();
    // Tested after the cut, so a failure that says only "Error:" also shows as "(empty)".
    if (trimmed.isEmpty())
        return prefix + QStringLiteral("(empty)");
    // The text is already trimmed, so blank lines at the start of shell output cannot make the
    // first line empty.
    if (name == QLatin1String("shell_command"))
        return prefix + Graphemes::prefix(firstLine(trimmed), 80);
    return prefix + Graphemes::prefix(trimmed, 80);
}

// Units step at 1024 and 1048576: 1023 gives "1023 B", 1536 gives "1.5 KB". Just under the upper
// step, rounding shows 1048575 as "1024.0 KB".
QString TaskRunRecorder::formatByteCount(qint64 count)
{
    if (count < 1024)
        return QStringLiteral("%1 B").arg(count);
    if (count < 1048576)
        return QString::asprintf("%.1f KB", double(count) / 1024.0);
    return QString::asprintf("%.1f MB", double(count) / 1048576.0);
}

QString TaskRunRecorder::autonomyDisplayName(bool unattended)
{
    // A stored value that fromRaw() does not recognise counts as Smart.
    AutonomyLevel level = Autonomy::fromRaw(Autonomy::storedRaw()).value_or(AutonomyLevel::Smart);
    // An unattended run turns Ask Always and Smart into Full Auto, and leaves YOLO as it is.
    if (unattended && level != AutonomyLevel::Yolo)
        level = AutonomyLevel::FullAuto;
    switch (level) {
    case AutonomyLevel::AskAlways:
        return QStringLiteral("Ask Always");
    case AutonomyLevel::Smart:
        return QStringLiteral("Smart");
    case AutonomyLevel::FullAuto:
        return QStringLiteral("Full Auto");
    case AutonomyLevel::Yolo:
        return QStringLiteral("YOLO");
    }
    return QStringLiteral("Smart");
}

QString TaskRunRecorder::cutToSize(const QString &text)
{
    const qsizetype count = Graphemes::count(text);
    // Exactly 2000 passes unchanged. A count of 2500 keeps the first 2000 and adds a line with
    // both numbers, so the result is somewhat longer than the limit.
    if (count <= kDetailLimit)
        return text;
    return Graphemes::prefix(text, kDetailLimit)
        + QStringLiteral("\n… (%1 total characters, showing first %2)").arg(count).arg(kDetailLimit);
}

QString TaskRunRecorder::backupFolder()
{
    return FileBackups::directory();
}

} // namespace kestrune
