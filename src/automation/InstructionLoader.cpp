/*
 * Collects the user's instructions from up to three Markdown files and turns them into prompt
 * text. loadInstructions() tries the paths from the most general to the most specific, and
 * readInstructionFile() decides for each whether it yields content or is passed over.
 * formatInstructions() keeps the list order, so the project's local text comes last in the result.
 * Nothing is shared between calls; the file system is the only state.
 */
#include "automation/InstructionLoader.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kestrune::InstructionLoader {

namespace {

const QString kCategory = QStringLiteral("InstructionLoader");

void warnUnreadable(const QString &path, const QString &why)
{
    DiagnosticLogger::warn(
        kCategory, QStringLiteral("Cannot read ") + QFileInfo(path).fileName() + QStringLiteral(": ") + why);
}

void addIfPresent(QList<InstructionFile> &files, const QString &level, const QString &path)
{
    if (std::optional<QString> content = readInstructionFile(path))
        files.append(InstructionFile {level, path, std::move(*content)});
}

} // namespace

std::optional<QString> readInstructionFile(const QString &path)
{
    // A missing file is a normal case, so it ends here before anything is logged.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warnUnreadable(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before a failure, so only error() tells a partial text
    // from a whole one.
    if (file.error() != QFileDevice::NoError) {
        warnUnreadable(path, file.errorString());
        return std::nullopt;
    }
    // Stateless: a sequence cut off at the end of the file is an error, not input still to come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() hands back a lazy object, and the conversion to QString does the work. hasError()
    // therefore means something only after this line; `auto` here would break the check.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        warnUnreadable(path, QStringLiteral("the file is not valid UTF-8 text"));
        return std::nullopt;
    }
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QList<InstructionFile> loadInstructions(const std::optional<QString> &projectPath)
{
    QList<InstructionFile> files;
    addIfPresent(files, QStringLiteral("global"), AppConstants::dotDirectory() + QStringLiteral("/AGENT.md"));
    if (projectPath) {
        const QDir project(*projectPath);
        addIfPresent(files, QStringLiteral("project"), project.filePath(QStringLiteral("AGENT.md")));
        addIfPresent(files, QStringLiteral("local"), project.filePath(QStringLiteral("AGENT.local.md")));
    }
    return files;
}

QString formatInstructions(const QList<InstructionFile> &files)
{
    QStringList blocks;
    blocks.reserve(files.size());
    for (const InstructionFile &file : files)
        blocks.append(QStringLiteral("## Instructions (") + file.level + QStringLiteral(")\n\n") + file.content);
    return blocks.join(QStringLiteral("\n\n"));
}

} // namespace kestrune::InstructionLoader
