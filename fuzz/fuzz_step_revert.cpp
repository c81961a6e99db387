// Reads arbitrary stored task steps as a revert does: a step kept with its write's record, and
// one stored before (only its result text and the token read from it). Must never crash, and a
// target is found only where the step leaves no doubt: the recorded one, or for an old step a
// text with exactly one backup marker whose backup is named after the file the text names.
#include "persistence/TaskStep.h"
#include "tools/FileRevert.h"

#include "FuzzInput.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantList>

using namespace kestrune;

namespace {

// Fields of the input, split at NUL bytes: detail, token, target, tool name, digest, mode, written digest,
// and the JSON list of the other files' undos (none when empty).
QList<QByteArray> fields(QByteArrayView bytes)
{
    QList<QByteArray> parts = bytes.toByteArray().split('\0');
    while (parts.size() < 8)
        parts.append(QByteArray());
    return parts;
}

QVariant textOrNull(const QByteArray &bytes, bool present)
{
    return present ? QVariant(QString::fromUtf8(bytes)) : QVariant();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says which columns hold a value and what undoExisted says (bit 16: a digest,
    // bit 32: the digest of what the write left).
    const uint8_t present = data[0];
    const QList<QByteArray> parts
        = fields(QByteArrayView(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)));
    const QVariantList row {QStringLiteral("11111111-1111-1111-1111-111111111111"),
        QStringLiteral("22222222-2222-2222-2222-222222222222"), QStringLiteral("toolResult"), QStringLiteral("→ ok"),
        textOrNull(parts[0], present & 1), textOrNull(parts[3].isEmpty() ? QByteArray("file_write") : parts[3], true),
        0, QStringLiteral("2024-01-01 10:00:00.000"), QVariant(), textOrNull(parts[1], present & 2), 0,
        textOrNull(parts[2], present & 4), (present & 8) ? QVariant(qint64(present >> 7)) : QVariant(),
        textOrNull(parts[4], present & 16), parts[5].isEmpty() ? QVariant() : QVariant(parts[5].toLongLong()),
        textOrNull(parts[6], present & 32), textOrNull(parts[7], !parts[7].isEmpty())};
    const std::optional<TaskStep> step = TaskStep::decodeRow(row);
    fuzz::require(step.has_value());
    // A digest is kept as stored, and only a stored one: an old step has none to check against.
    fuzz::require(step->undoDigest.has_value() == bool(present & 16));
    fuzz::require(!step->undoDigest || *step->undoDigest == QString::fromUtf8(parts[4]));
    // A mode is kept only where it is one a file can have.
    fuzz::require(!step->undoMode || (*step->undoMode >= 0 && *step->undoMode <= 07777));
    // The other files' undos each have a backup, an absolute target and a mode a file can have.
    for (const StepUndo &undo : step->moreUndos) {
        fuzz::require(!undo.backup.isEmpty() && undo.target.startsWith(u'/'));
        fuzz::require(!undo.mode || (*undo.mode >= 0 && *undo.mode <= 07777));
    }

    const std::optional<QString> target = FileRevert::recordedTarget(*step);
    if (!target)
        return 0;
    fuzz::require(step->undoToken && !step->undoToken->isEmpty());
    fuzz::require(QDir::isAbsolutePath(*target) && QDir::cleanPath(*target) == *target);
    if (step->undoTarget) {
        fuzz::require(*target == QDir::cleanPath(*step->undoTarget));
        return 0;
    }
    static const QString marker = QStringLiteral("[backup:");
    fuzz::require(step->detail && step->detail->count(marker) == 1);
    fuzz::require(!target->contains(marker));
    const QString backupName = QFileInfo(*step->undoToken).fileName();
    fuzz::require(backupName.startsWith(QFileInfo(*target).fileName() + u'.'));
    fuzz::require(backupName.endsWith(QStringLiteral(".agentbak")));
    return 0;
}
