/*
 * Converts an agent step to a `task_steps` row and back. encodeRow and decodeRow agree with
 * columns() by position alone, so all three have to change together. Absent optional values are
 * written as null and read back as absent, and the list of further undos is packed into one JSON
 * text. Decoding is lenient: a malformed id or phase gets a logged fallback and an unusable mode
 * or undo entry is dropped, while a short row or an unreadable start time gives up the whole step.
 */
#include "persistence/TaskStep.h"

#include "core/DiagnosticLogger.h"
#include "core/StoredValues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("TaskStep");

QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

std::optional<QString> readOptionalText(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

// The placeholder is random, so decoding the same malformed row twice gives two different ids, and
// neither leads back to the stored row.
QUuid readUuidOrPlaceholder(const QVariant &value, const char *column)
{
    const QString text = value.toString();
    if (const auto id = StoredValues::parseUuid(text))
        return *id;
    DiagnosticLogger::error(kCategory,
        QStringLiteral("Malformed UUID (%1) in database, using placeholder: ").arg(QLatin1String(column)) + text);
    return QUuid::createUuid();
}

// No undos are stored as null rather than "[]"; decodeUndos turns null back into an empty list. An
// absent optional leaves its key out of the object, which is how the decoder tells it from an
// empty text.
QVariant encodeUndos(const QList<StepUndo> &undos)
{
    if (undos.isEmpty())
        return QVariant();
    QJsonArray array;
    for (const StepUndo &undo : undos) {
        QJsonObject object {{QStringLiteral("backup"), undo.backup}, {QStringLiteral("target"), undo.target}};
        if (undo.digest)
            object.insert(QStringLiteral("digest"), *undo.digest);
        // JSON numbers are doubles here; every mode up to 07777 (4095) is represented exactly.
        if (undo.mode)
            object.insert(QStringLiteral("mode"), double(*undo.mode));
        if (undo.writtenDigest)
            object.insert(QStringLiteral("writtenDigest"), *undo.writtenDigest);
        array.append(object);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// An entry without a backup and an absolute target is skipped: nothing could be put back by it.
QList<StepUndo> decodeUndos(const QVariant &value)
{
    if (value.isNull())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
    // Text that fails to parse gives a null document and so ends here too, as does JSON whose top
    // level is an object. The step itself survives, without these undos.
    if (!document.isArray()) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Unreadable undoMore in database, ignored"));
        return {};
    }
    QList<StepUndo> undos;
    for (const QJsonValue &entry : document.array()) {
        const QJsonObject object = entry.toObject();
        StepUndo undo;
        undo.backup = object.value(QStringLiteral("backup")).toString();
        undo.target = object.value(QStringLiteral("target")).toString();
        if (undo.backup.isEmpty() || !undo.target.startsWith(u'/'))
            continue;
        if (object.value(QStringLiteral("digest")).isString())
            undo.digest = object.value(QStringLiteral("digest")).toString();
        // A missing or non-numeric mode becomes -1 and fails the range test. 420 (0644) is kept;
        // 4096 is out of range and 420.5 is not whole. The range is tested first, so the cast only
        // sees values that fit.
        const double mode = object.value(QStringLiteral("mode")).toDouble(-1);
        if (mode >= 0 && mode <= 07777 && mode == qint64(mode))
            undo.mode = qint64(mode);
        if (object.value(QStringLiteral("writtenDigest")).isString())
            undo.writtenDigest = object.value(QStringLiteral("writtenDigest")).toString();
        undos.append(undo);
    }
    return undos;
}

} // namespace

QString stepPhaseText(StepPhase phase)
{
    switch (phase) {
    case StepPhase::Plan:
        return QStringLiteral("plan");
    case StepPhase::ToolCall:
        return QStringLiteral("toolCall");
    case StepPhase::ToolResult:
        return QStringLiteral("toolResult");
    case StepPhase::Reflection:
        return QStringLiteral("reflection");
    case StepPhase::Done:
        return QStringLiteral("done");
    case StepPhase::Error:
        return QStringLiteral("error");
    }
    // Reached only by a value that is none of the enumerators.
    return QStringLiteral("done");
}

// Compares against stepPhaseText, so the stored words exist in one place. A new phase must also
// join this list, or its stored text is not recognised and decodeRow falls back to Done.
std::optional<StepPhase> stepPhaseFromText(const QString &text)
{
    for (StepPhase phase : {StepPhase::Plan, StepPhase::ToolCall, StepPhase::ToolResult, StepPhase::Reflection,
             StepPhase::Done, StepPhase::Error}) {
        if (text == stepPhaseText(phase))
            return phase;
    }
    return std::nullopt;
}

const QStringList &TaskStep::columns()
{
    // The position is the contract: decodeRow reads startedAt at 7 and undoMore at 16, so a name
    // inserted in the middle shifts every index after it.
    static const QStringList names {QStringLiteral("id"), QStringLiteral("runId"), QStringLiteral("phase"),
        QStringLiteral("summary"), QStringLiteral("detail"), QStringLiteral("toolName"), QStringLiteral("isError"),
        QStringLiteral("startedAt"), QStringLiteral("duration"), QStringLiteral("undoToken"),
        QStringLiteral("sortOrder"), QStringLiteral("undoTarget"), QStringLiteral("undoExisted"),
        QStringLiteral("undoDigest"), QStringLiteral("undoMode"), QStringLiteral("undoWrittenDigest"),
        QStringLiteral("undoMore")};
    return names;
}

QVariantList TaskStep::encodeRow() const
{
    // undoExisted has three stored states: null for unknown, 0 for no earlier file, 1 for one that
    // was there.
    return {StoredValues::uuidText(id), StoredValues::uuidText(runId), stepPhaseText(phase), summary,
        optionalText(detail), optionalText(toolName), qint64(isError ? 1 : 0), StoredValues::dateText(startedAt),
        duration ? QVariant(*duration) : QVariant(), optionalText(undoToken), sortOrder, optionalText(undoTarget),
        undoExisted ? QVariant(qint64(*undoExisted ? 1 : 0)) : QVariant(), optionalText(undoDigest),
        undoMode ? QVariant(*undoMode) : QVariant(), optionalText(undoWrittenDigest), encodeUndos(moreUndos)};
}

std::optional<TaskStep> TaskStep::decodeRow(const QVariantList &row)
{
    // at() must not be called past the end, so a short row stops here; extra columns at the end
    // are ignored.
    if (row.size() < columns().size()) {
        DiagnosticLogger::error(kCategory, QStringLiteral("Unreadable task step row skipped: wrong column count"));
        return std::nullopt;
    }
    // Checked before anything else is built because a start time has no fallback.
    const auto startedAt = StoredValues::parseDate(row.at(7));
    if (!startedAt) {
        DiagnosticLogger::error(
            kCategory, QStringLiteral("Unreadable startedAt in database, skipping step: ") + row.at(7).toString());
        return std::nullopt;
    }

    TaskStep step;
    step.id = readUuidOrPlaceholder(row.at(0), "id");
    step.runId = readUuidOrPlaceholder(row.at(1), "runId");
    const QString phaseText = row.at(2).toString();
    if (const auto phase = stepPhaseFromText(phaseText)) {
        step.phase = *phase;
    } else {
        DiagnosticLogger::error(
            kCategory, QStringLiteral("Malformed StepPhase in database, defaulting to .done: ") + phaseText);
        step.phase = StepPhase::Done;
    }
    step.summary = row.at(3).toString();
    step.detail = readOptionalText(row.at(4));
    step.toolName = readOptionalText(row.at(5));
    // Only 1 counts as an error; null, 0 or 2 read as false.
    step.isError = !row.at(6).isNull() && row.at(6).toLongLong() == 1;
    step.startedAt = *startedAt;
    if (!row.at(8).isNull())
        step.duration = row.at(8).toDouble();
    step.undoToken = readOptionalText(row.at(9));
    step.sortOrder = row.at(10).toLongLong();
    step.undoTarget = readOptionalText(row.at(11));
    if (!row.at(12).isNull())
        step.undoExisted = row.at(12).toLongLong() == 1;
    step.undoDigest = readOptionalText(row.at(13));
    // toLongLong returns 0 for text that is no number, which would look like a real mode of 0;
    // modeRead and the null test leave the mode absent instead.
    bool modeRead = false;
    const qint64 mode = row.at(14).toLongLong(&modeRead);
    if (!row.at(14).isNull() && modeRead && mode >= 0 && mode <= 07777)
        step.undoMode = mode;
    step.undoWrittenDigest = readOptionalText(row.at(15));
    step.moreUndos = decodeUndos(row.at(16));
    return step;
}

} // namespace kestrune
