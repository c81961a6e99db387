#include "automation/Lessons.h"

#include "core/TextBreaks.h"
#include "persistence/MemoryStore.h"

#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

constexpr int kLessonsShown = 5;

QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

// The reflexion entries of the memory folder, as the memory store reads them (it keeps what
// it parsed while the files stay unchanged: this runs for every prompt).
QList<MemoryEntry> reflexionMemories()
{
    QList<MemoryEntry> reflexions = MemoryStore::loadAll();
    reflexions.removeIf([](const MemoryEntry &entry) { return entry.type != MemoryType::Reflexion; });
    // By file name, so that entries updated on the same day keep one order (each name made once).
    QList<std::pair<QString, MemoryEntry>> named;
    named.reserve(reflexions.size());
    for (MemoryEntry &entry : reflexions)
        named.append({MemoryStore::fileName(entry.id), std::move(entry)});
    std::stable_sort(named.begin(), named.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    reflexions.clear();
    for (auto &[name, entry] : named)
        reflexions.append(std::move(entry));
    return reflexions;
}

} // namespace

QStringList extractLessonLines(const QString &text, int limit)
{
    QStringList lessons;
    QSet<QString> seen;
    qsizetype end = text.size();
    while (end >= 0 && lessons.size() < limit) {
        qsizetype start = end - 1;
        while (start >= 0 && !isLineBreak(text[start]))
            --start;
        const QStringView line = trimBlanks(QStringView(text).mid(start + 1, end - start - 1));
        end = start;
        // The bare prefix is an empty lesson, though removing "LESSON: " (with its blank) leaves it.
        if (!line.startsWith(QLatin1String("LESSON:")) || line == QLatin1String("LESSON:"))
            continue;
        const QString lesson = trimBlanks(line.toString().remove(QStringLiteral("LESSON: "))).toString();
        if (lesson.isEmpty())
            continue;
        const QString key = lesson.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        lessons.append(lesson);
    }
    return lessons;
}

QStringList recentLessons(int limit)
{
    QList<MemoryEntry> reflexions = reflexionMemories();
    if (!reflexions.isEmpty()) {
        // Oldest first, so the walk from the end of the joined text meets the newest lessons first.
        std::stable_sort(reflexions.begin(), reflexions.end(),
            [](const MemoryEntry &a, const MemoryEntry &b) { return a.updatedAt < b.updatedAt; });
        QStringList contents;
        contents.reserve(reflexions.size());
        for (const MemoryEntry &entry : std::as_const(reflexions))
            contents.append(entry.content);
        return extractLessonLines(contents.join(u'\n'), limit);
    }
    const std::optional<QString> legacy = MemoryStore::readLegacyFile().text;
    return legacy ? extractLessonLines(*legacy, limit) : QStringList();
}

std::optional<QString> lessonsPromptSection()
{
    const QStringList lessons = recentLessons(kLessonsShown);
    if (lessons.isEmpty())
        return std::nullopt;
    QString section = QStringLiteral("## Lessons from Past Tasks\n\n");
    for (const QString &lesson : lessons)
        section += QStringLiteral("- ") + lesson + u'\n';
    return section;
}

} // namespace kestrune
