// The legacy memory file memory.md and its one-time migration into typed memory entries.

#include "persistence/MemoryStore.h"
#include "core/TextFile.h"

#include "core/AppConstants.h"
#include "core/AtomicReplaceFile.h"
#include "core/DiagnosticLogger.h"
#include "core/Graphemes.h"
#include "core/TextBreaks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

QString MemoryStore::legacyPlaceholderText()
{
    return QStringLiteral("# Agent Memory\n\n*(Empty \u2014 I'll add things here as I learn them.)*");
}

void MemoryStore::ensureMemoryFile()
{
    const QString path = legacyFilePath();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        AtomicReplaceFile::writeWhole(path, legacyPlaceholderText().toUtf8());
    }
    ensureMemoryDirectory();
}

void MemoryStore::ensureMemoryDirectory()
{
    const QString folder = directory(); // made on access
    if (QFileInfo::exists(legacyFilePath()))
        migrateLegacy();
    if (!QFileInfo::exists(folder + u'/' + QString::fromLatin1(indexFileName)))
        rebuildIndex();
}

void MemoryStore::migrateLegacy()
{
    const QString path = legacyFilePath();
    const std::optional<QString> text = TextFile::readUtf8(path);
    if (!text)
        return;
    // Only what the parse finds counts: the heading and the placeholder line alone leave the
    // file as it is, while lines typed under the editor's default text are the user's.
    const LegacyContent content = parseLegacy(*text);
    if (content.blocks.isEmpty() && content.userLines.isEmpty())
        return;
    const QDateTime migratedAt = QDateTime::currentDateTimeUtc();

    // Moved aside before anything is saved: a file that cannot be moved stays unmigrated, so
    // its entries are never saved twice by a later launch.
    const QString backup = freeBackupPath(path);
    QFile legacy(path);
    if (!legacy.rename(backup)) {
        DiagnosticLogger::warn(kCategory,
            QStringLiteral("Could not move memory.md to ") + QFileInfo(backup).fileName()
                + QStringLiteral(", legacy memory not migrated: ") + legacy.errorString());
        return;
    }

    const QList<ReflexionBlock> kept = content.blocks.mid(qMax<qsizetype>(0, content.blocks.size() - kBlocksKept));
    for (const ReflexionBlock &block : kept) {
        const QDateTime date = bareDate(block.header).value_or(migratedAt);
        save(MemoryEntry {QUuid::createUuid(), MemoryType::Reflexion, reflexionTitle(block), block.text, date, date});
    }
    const QString userText = content.userLines.join(u'\n').trimmed();
    if (!userText.isEmpty()) {
        save(MemoryEntry {QUuid::createUuid(), MemoryType::User, QStringLiteral("Migrated from legacy memory"),
            userText, migratedAt, migratedAt});
    }

    DiagnosticLogger::info(kCategory,
        QStringLiteral("Migrated legacy memory.md \u2192 ") + QString::number(kept.size())
            + QStringLiteral(" reflexion + ") + QString::number(userText.isEmpty() ? 0 : 1)
            + QStringLiteral(" user entries"));
}

} // namespace kestrune
