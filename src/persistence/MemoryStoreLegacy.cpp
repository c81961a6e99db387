// The legacy memory file memory.md and its one-time migration into typed memory entries.

#include "core/TextFile.h"
#include "persistence/MemoryStore.h"

#include "core/AppConstants.h"
#include "core/AtomicReplaceFile.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/TextBreaks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <csignal>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("MemoryStore");
constexpr qsizetype kBlocksKept = 20;
constexpr qsizetype kTitleLength = 60;

struct ReflexionBlock {
    QString header;
    QString text;
};

struct LegacyContent {
    QList<ReflexionBlock> blocks;
    QStringList userLines;
};

QString trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin).toString();
}

// Lines split at every line break; CR LF is one break.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        lines.append(text.mid(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

// Reflexion blocks start at a "[Reflexion <date>]" line and end at the first empty line once
// they hold a line below the header, at the next header or at the end; other non-empty lines,
// apart from the heading and the placeholder line, are the user's.
LegacyContent parseLegacy(const QString &text)
{
    LegacyContent content;
    bool inBlock = false;
    QString header;
    QStringList blockLines;
    auto finishBlock = [&] { content.blocks.append(ReflexionBlock {header, blockLines.join(u'\n')}); };

    for (const QString &line : splitLines(text)) {
        const QString t = trimBlanks(line);
        if (t.startsWith(QLatin1String("[Reflexion "))) {
            if (inBlock && !blockLines.isEmpty())
                finishBlock();
            blockLines = QStringList {line};
            header = trimBlanks(QString(line).remove(QStringLiteral("[Reflexion ")).remove(u']'));
            inBlock = true;
        } else if (inBlock) {
            if (!t.isEmpty() || blockLines.size() < 2) {
                blockLines.append(line);
            } else {
                finishBlock();
                blockLines.clear();
                inBlock = false;
            }
        } else if (!t.isEmpty() && t != QLatin1String("# Agent Memory") && !t.startsWith(QLatin1String("*(Empty"))) {
            content.userLines.append(line);
        }
    }
    if (inBlock && !blockLines.isEmpty())
        finishBlock();
    return content;
}

// A bare ISO 8601 date (yyyy-MM-dd) as midnight UTC.
std::optional<QDateTime> bareDate(const QString &text)
{
    if (text.size() != 10)
        return std::nullopt;
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid())
        return std::nullopt;
    return QDateTime(day, QTime(0, 0), Qt::UTC);
}

QString reflexionTitle(const ReflexionBlock &block)
{
    for (const QString &line : splitLines(block.text)) {
        if (line.startsWith(QLatin1String("TASK:")))
            return Graphemes::prefix(QString(line).remove(QStringLiteral("TASK: ")), kTitleLength);
    }
    return QStringLiteral("Reflexion ") + block.header;
}

std::atomic<int> stopBeforeStep {0};

void stopHereForTesting(int step)
{
    if (stopBeforeStep.load() == step)
        ::raise(SIGKILL);
}

// Names the ids of migrated entries; any fixed value would do, this one must never change.
constexpr QUuid kLegacyIdSpace(0x6f1d7c52, 0x3b9e, 0x4a0f, 0x9d, 0x6e, 0x2c, 0x8b, 0x5e, 0x4a, 0x7f, 0x13);

// Whether the stored entry holds what `entry` holds once written and read back (the content
// trimmed, the title on one line): the dates aside.
bool holdsSameMemory(const MemoryEntry &stored, const MemoryEntry &entry, const QString &fileName)
{
    const std::optional<MemoryEntry> written = MemoryStore::parseEntryFile(MemoryStore::entryFileText(entry), fileName);
    return written && stored.type == written->type && stored.title == written->title
        && stored.content == written->content;
}

// The id of the entry made from `source` (its kind, place among equal texts, and text): the same
// at every run, so that a run cut short and made again writes over what it saved. An entry
// already stored under it with other content was changed since, and is the user's: the next id
// in the series is taken.
QUuid legacyEntryId(const QString &source, const MemoryEntry &entry)
{
    for (int attempt = 0;; ++attempt) {
        const QString name = attempt == 0 ? source : source + QStringLiteral("\n#") + QString::number(attempt);
        const QUuid id = QUuid::createUuidV5(kLegacyIdSpace, name);
        const QString file = MemoryStore::fileName(id);
        const std::optional<QString> stored = TextFile::readUtf8(MemoryStore::directory() + u'/' + file);
        const std::optional<MemoryEntry> there = stored ? MemoryStore::parseEntryFile(*stored, file) : std::nullopt;
        if (!there || holdsSameMemory(*there, entry, file))
            return id;
    }
}

// The entries the legacy text becomes, each with its id.
QList<MemoryEntry> legacyEntries(const LegacyContent &content, const QDateTime &migratedAt)
{
    QList<MemoryEntry> entries;
    QHash<QString, int> seen; // equal blocks are kept as entries of their own
    const QList<ReflexionBlock> kept = content.blocks.mid(qMax<qsizetype>(0, content.blocks.size() - kBlocksKept));
    for (const ReflexionBlock &block : kept) {
        const QDateTime date = bareDate(block.header).value_or(migratedAt);
        MemoryEntry entry {QUuid(), MemoryType::Reflexion, reflexionTitle(block), block.text, date, date};
        const int place = seen[block.text]++;
        entry.id = legacyEntryId(QStringLiteral("reflexion\n") + QString::number(place) + u'\n' + block.text, entry);
        entries.append(entry);
    }
    const QString userText = content.userLines.join(u'\n').trimmed();
    if (!userText.isEmpty()) {
        MemoryEntry entry {
            QUuid(), MemoryType::User, QStringLiteral("Migrated from legacy memory"), userText, migratedAt, migratedAt};
        entry.id = legacyEntryId(QStringLiteral("user\n") + userText, entry);
        entries.append(entry);
    }
    return entries;
}

// memory.md.bak, or the first free memory.md.bak.N when an earlier migration left one.
QString freeBackupPath(const QString &legacyPath)
{
    const QString first = legacyPath + QStringLiteral(".bak");
    if (!QFileInfo::exists(first) && !QFileInfo(first).isSymLink())
        return first;
    for (int n = 1;; ++n) {
        const QString candidate = first + u'.' + QString::number(n);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

} // namespace

QString MemoryStore::legacyFilePath()
{
    return AppConstants::appSupportDirectory() + QStringLiteral("/memory.md");
}

MemoryStore::LegacyFile MemoryStore::readLegacyFile(const QString &path)
{
    TextFile::Read read = TextFile::readBounded(path, legacyMaxBytes);
    LegacyFile file;
    file.exists = !read.missing;
    file.text = std::move(read.text);
    file.refused = read.refused != TextFile::Read::Refused::No;
    if (file.exists && !file.text) {
        file.why = read.refused == TextFile::Read::Refused::TooLarge
            ? QStringLiteral("it is larger than %1 MB").arg(legacyMaxBytes / (1024 * 1024))
            : read.refused == TextFile::Read::Refused::NotARegularFile ? QStringLiteral("it is not a regular file")
                                                                       : read.why;
    }
    return file;
}

QString MemoryStore::LegacyFile::notRead() const
{
    return QStringLiteral("memory.md was not read: ") + why;
}

QString MemoryStore::legacyPlaceholderText()
{
    return QStringLiteral("# Agent Memory\n\n*(Empty \u2014 I'll add things here as I learn them.)*");
}

std::optional<QString> MemoryStore::ensureMemoryFile()
{
    const QString path = legacyFilePath();
    const QFileInfo info(path);
    QString error;
    if (!info.exists() && !info.isSymLink()
        && !AtomicReplaceFile::writeWhole(path, legacyPlaceholderText().toUtf8(), &error))
        DiagnosticLogger::warn(kCategory, QStringLiteral("Memory file not made: ") + error);
    return ensureMemoryDirectory();
}

std::optional<QString> MemoryStore::ensureMemoryDirectory()
{
    static_cast<void>(directory()); // made on access
    std::optional<QString> problem;
    if (QFileInfo::exists(legacyFilePath()))
        problem = migrateLegacy();
    if (!indexMatchesEntries())
        rebuildIndex();
    return problem;
}

std::optional<QString> MemoryStore::migrateLegacy()
{
    const QString path = legacyFilePath();
    const LegacyFile read = readLegacyFile(path);
    if (!read.text) {
        // Said of what is not a memory file at all; one that is not UTF-8 stays quietly.
        if (read.refused)
            DiagnosticLogger::warn(kCategory, QStringLiteral("Legacy memory not migrated: ") + read.notRead());
        return std::nullopt;
    }
    const std::optional<QString> &text = read.text;
    // Only what the parse finds counts: the heading and the placeholder line alone leave the
    // file as it is, while lines typed under the editor's default text are the user's.
    const LegacyContent content = parseLegacy(*text);
    if (content.blocks.isEmpty() && content.userLines.isEmpty())
        return std::nullopt;
    const QList<MemoryEntry> entries = legacyEntries(content, QDateTime::currentDateTimeUtc());

    // Every entry is saved before the file goes: a launch killed midway, or a save refused, leaves
    // the file where the next launch finds it and saves the same entries again under their ids.
    int step = 0;
    qsizetype saved = 0;
    qsizetype reflexions = 0;
    QString firstError;
    for (const MemoryEntry &entry : entries) {
        stopHereForTesting(++step);
        QString error;
        if (save(entry, &error)) {
            ++saved;
            reflexions += entry.type == MemoryType::Reflexion ? 1 : 0;
        } else if (firstError.isEmpty()) {
            firstError = error;
        }
    }
    if (saved < entries.size()) {
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("Legacy memory.md not migrated: ") + QString::number(entries.size() - saved)
                + QStringLiteral(" of ") + QString::number(entries.size())
                + QStringLiteral(" entries could not be saved: ") + firstError);
        return QString::number(entries.size() - saved) + QStringLiteral(" of the ") + QString::number(entries.size())
            + QStringLiteral(" notes in memory.md could not be moved into Kestrune\u2019s memory: ") + firstError
            + QStringLiteral(". memory.md was left as it is; Kestrune tries again at its next launch.");
    }

    std::optional<QString> problem;
    stopHereForTesting(++step);
    const QString backup = freeBackupPath(path);
    QFile legacy(path);
    if (!legacy.rename(backup)) {
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("Could not move memory.md to ") + QFileInfo(backup).fileName() + QStringLiteral(": ")
                + legacy.errorString());
        problem = QStringLiteral("The notes in memory.md are in Kestrune\u2019s memory, but memory.md could not be "
                                 "renamed to ")
            + QFileInfo(backup).fileName() + QStringLiteral(": ") + legacy.errorString()
            + QStringLiteral(". It was left as it is; Kestrune tries again at its next launch.");
    }
    DiagnosticLogger::info(kCategory,
        QStringLiteral("Migrated legacy memory.md \u2192 ") + QString::number(reflexions)
            + QStringLiteral(" reflexion + ") + QString::number(saved - reflexions) + QStringLiteral(" user entries"));
    return problem;
}

void MemoryStore::setStopBeforeStepForTesting(int step)
{
    stopBeforeStep = step;
}

} // namespace kestrune
