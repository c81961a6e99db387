/*
 * Converts one agent run between its in-memory form and a positional list of column values.
 * columns(), encodeRow() and decodeRow() share one column order, so a column added or moved in one
 * must change in the other two. Decoding replaces a malformed run id or status with a logged
 * fallback, but gives up on a row that is too short or has no readable start time.
 */
#include "persistence/TaskRun.h"

#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("TaskRun");

QVariant optionalUuid(const std::optional<QUuid> &id)
{
    return id ? QVariant(StoredValues::uuidText(*id)) : QVariant();
}

std::optional<QUuid> readOptionalUuid(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return StoredValues::parseUuid(value.toString());
}

} // namespace

QString runStatusText(RunStatus status)
{
    switch (status) {
    case RunStatus::Running:
        return QStringLiteral("running");
    case RunStatus::Done:
        return QStringLiteral("done");
    case RunStatus::Error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the enum, since the three enumerators return above.
    return QStringLiteral("done");
}

std::optional<RunStatus> runStatusFromText(const QString &text)
{
    // The lookup goes through runStatusText(), so the spellings live in one place. A new
    // enumerator must join this list too, or its stored text would read as unknown. The match is
    // exact: "Done" gives nothing.
    for (RunStatus status : {RunStatus::Running, RunStatus::Done, RunStatus::Error}) {
        if (text == runStatusText(status))
            return status;
    }
    return std::nullopt;
}

const QStringList &TaskRun::columns()
{
    static const QStringList names {QStringLiteral("id"), QStringLiteral("sessionId"),
        QStringLiteral("scheduledTaskId"), QStringLiteral("label"), QStringLiteral("status"),
        QStringLiteral("startedAt"), QStringLiteral("finishedAt"), QStringLiteral("autonomyLevel"),
        QStringLiteral("stepCount"), QStringLiteral("tokenCount"), QStringLiteral("unsavedStepCount")};
    return names;
}

QVariantList TaskRun::encodeRow() const
{
    return {StoredValues::uuidText(id), optionalUuid(sessionId), optionalUuid(scheduledTaskId), label,
        runStatusText(status), StoredValues::dateText(startedAt),
        finishedAt ? QVariant(StoredValues::dateText(*finishedAt)) : QVariant(),
        autonomyLevel.isNull() ? QStringLiteral("") : autonomyLevel, stepCount, tokenCount, unsavedStepCount};
}

std::optional<TaskRun> TaskRun::decodeRow(const QVariantList &row)
{
    // A longer row passes, and its values beyond the eleventh are ignored.
    if (row.size() < columns().size()) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Unreadable task run row skipped: wrong column count"));
        return std::nullopt;
    }
    // Checked before the run is built because a start time has no fallback.
    const auto startedAt = StoredValues::parseDate(row.at(5));
    if (!startedAt) {
        DiagnosticLogger::error(
            kCategory, QStringLiteral("Unreadable startedAt in database, skipping run: ") + row.at(5).toString());
        return std::nullopt;
    }

    TaskRun run;
    const QString idText = row.at(0).toString();
    if (const auto id = StoredValues::parseUuid(idText)) {
        run.id = *id;
    } else {
        DiagnosticLogger::error(kCategory, QStringLiteral("Malformed UUID in database, using placeholder: ") + idText);
        // The replacement is random, so reading the same bad row twice gives two different ids.
        run.id = QUuid::createUuid();
    }
    run.sessionId = readOptionalUuid(row.at(1));
    run.scheduledTaskId = readOptionalUuid(row.at(2));
    run.label = row.at(3).toString();
    const QString statusText = row.at(4).toString();
    if (const auto status = runStatusFromText(statusText)) {
        run.status = *status;
    } else {
        DiagnosticLogger::error(
            kCategory, QStringLiteral("Malformed RunStatus in database, defaulting to .done: ") + statusText);
        run.status = RunStatus::Done;
    }
    run.startedAt = *startedAt;
    // An unreadable finish time leaves the run without one instead of rejecting it.
    if (!row.at(6).isNull())
        run.finishedAt = StoredValues::parseDate(row.at(6));
    run.autonomyLevel = row.at(7).isNull() ? QStringLiteral("") : row.at(7).toString();
    run.stepCount = row.at(8).toLongLong();
    run.tokenCount = row.at(9).toLongLong();
    run.unsavedStepCount = row.at(10).toLongLong();
    return run;
}

} // namespace kestrune
