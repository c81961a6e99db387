/*
 * Folds old task reflexions into one summary entry, to limit how many pile up in the memory store.
 * consolidate() takes the reflexions sorted by creation time, picks the old ones, feeds their text
 * line by line to a Digest, saves the summary built from it and only then removes entries. That
 * order matters: the summary must be saved before a source entry goes. The sort matters too,
 * because pruning takes the first entries of the old list as the oldest. The memory store is the
 * only state kept between runs.
 */
#include "automation/MemoryConsolidator.h"

#include "core/DiagnosticLogger.h"
#include "persistence/MemoryStore.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace kestrune::MemoryConsolidator {

namespace {

// Pruning leaves at least kKeep reflexions, and folding starts only at kMinimum. After a run that
// got down to 29, nothing is folded until two more reflexions exist.
constexpr int kKeep = 29;
constexpr qsizetype kMinimum = 31;

QString trimmedBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// The CRLF alternative stands first in the pattern so that such a line end is one break, not two.
// Blank lines stay in the list; they match no prefix in Digest::read().
QStringList contentLines(const QString &content)
{
    QStringList lines;
    static const QRegularExpression lineBreak(
        QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    for (const QString &line : content.split(lineBreak))
        lines.append(trimmedBlanks(line));
    return lines;
}

// Names with their counts, highest count first; equal counts in order of first appearance.
struct Tally {
    // Holds each name once. QHash has no dependable order, so ranked() walks this list instead,
    // and its size is the number of distinct names.
    QStringList order;
    QHash<QString, int> counts;

    void add(const QString &name)
    {
        if (!counts.contains(name))
            order.append(name);
        ++counts[name];
    }
    QList<std::pair<QString, int>> ranked() const
    {
        QList<std::pair<QString, int>> items;
        for (const QString &name : order)
            items.append({name, counts.value(name)});
        // Only a stable sort keeps the order of equal counts. Names added as a, b, b, c, a give a
        // 2, b 2, c 1.
        std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        return items;
    }
};

// What the folded entries hold: their lessons in order, their tools and error sources tallied.
struct Digest {
    QStringList lessons;
    Tally tools;
    Tally errorSources;
    int tasks = 0;
    int successes = 0;

    void read(const QString &content)
    {
        for (QString line : contentLines(content)) {
            if (line.startsWith(QStringLiteral("LESSON:"))) {
                const QString lesson = trimmedBlanks(line.remove(QStringLiteral("LESSON: ")));
                if (!lesson.isEmpty())
                    lessons.append(lesson);
            } else if (line.startsWith(QStringLiteral("TOOLS:"))) {
                line.remove(QStringLiteral("TOOLS: "));
                // contentLines() has cut the trailing blank of an empty list, so the removal above
                // finds no match and the bare prefix is left. Without this test it would be
                // counted as a tool. "TOOLS: bash, grep, bash" gives bash 2 and grep 1.
                if (line != QStringLiteral("TOOLS:")) {
                    for (const QString &tool : line.split(QStringLiteral(", ")))
                        tools.add(tool);
                }
            } else if (line.startsWith(QStringLiteral("OUTCOME:"))) {
                ++tasks;
                if (line.contains(QStringLiteral("completed")))
                    ++successes;
            } else if (line.startsWith(QStringLiteral("- "))) {
                line.remove(QStringLiteral("- "));
                // The text before the first colon names the source: "- bash: timed out: 30 s"
                // counts for bash. A bullet without a colon adds nothing.
                const qsizetype colon = line.indexOf(u':');
                if (colon >= 0)
                    errorSources.add(trimmedBlanks(line.left(colon)));
            }
        }
    }

    // Lessons without repeats, compared without case; the first spelling is kept.
    QStringList uniqueLessons() const
    {
        QStringList unique;
        QSet<QString> seen;
        for (const QString &lesson : lessons) {
            const QString key = lesson.toLower();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            unique.append(lesson);
        }
        return unique;
    }
};

// Reflexions oldest first, or none when there are too few to fold.
QList<MemoryEntry> sortedReflexions()
{
    QList<MemoryEntry> reflexions;
    for (MemoryEntry &entry : MemoryStore::loadAll()) {
        if (entry.type == MemoryType::Reflexion)
            reflexions.append(std::move(entry));
    }
    // To consolidate(), too few reflexions look the same as none that are old: both end the run.
    if (reflexions.size() < kMinimum)
        return {};
    std::stable_sort(reflexions.begin(), reflexions.end(),
        [](const MemoryEntry &a, const MemoryEntry &b) { return a.createdAt < b.createdAt; });
    return reflexions;
}

// Keeps the order of its input, so the result is the front part of the sorted list. An entry
// created exactly at the cut-off is not old yet. If the date seven days back is invalid, `now`
// itself is the limit.
QList<MemoryEntry> olderThanAWeek(const QList<MemoryEntry> &reflexions, const QDateTime &now)
{
    // Calendar days, so the cut-off keeps its time of day across a daylight-saving change.
    const QDateTime cutOff = now.addDays(-7).isValid() ? now.addDays(-7) : now;
    QList<MemoryEntry> old;
    for (const MemoryEntry &entry : reflexions) {
        if (entry.createdAt < cutOff)
            old.append(entry);
    }
    return old;
}

void appendRanked(QString &summary, const QString &heading, const Tally &tally, const QString &unit)
{
    const QList<std::pair<QString, int>> ranked = tally.ranked();
    if (ranked.isEmpty())
        return;
    summary += QStringLiteral("## ") + heading + u'\n';
    // One arg() for both: chained, a "%1" inside a name would take the count.
    for (const auto &[name, count] : ranked.mid(0, 5))
        summary += QStringLiteral("- %1: %2 ").arg(name, QString::number(count)) + unit + u'\n';
}

QString summaryText(const Digest &digest, const QStringList &uniqueLessons, qsizetype folded)
{
    QString summary = QStringLiteral("Consolidated from %1 task reflexions (%2 tasks, %3 successful).\n\n")
                          .arg(folded)
                          .arg(digest.tasks)
                          .arg(digest.successes);
    if (!uniqueLessons.isEmpty()) {
        summary += QStringLiteral("## Lessons Learned\n");
        for (const QString &lesson : uniqueLessons.mid(0, 15))
            summary += QStringLiteral("- ") + lesson + u'\n';
        summary += u'\n';
    }
    appendRanked(summary, QStringLiteral("Most Used Tools"), digest.tools, QStringLiteral("uses"));
    if (!digest.tools.order.isEmpty())
        summary += u'\n';
    appendRanked(summary, QStringLiteral("Common Error Sources"), digest.errorSources, QStringLiteral("errors"));
    return summary;
}

} // namespace

void consolidate(const QDateTime &now)
{
    const QList<MemoryEntry> reflexions = sortedReflexions();
    const QList<MemoryEntry> old = olderThanAWeek(reflexions, now);
    if (old.isEmpty())
        return;

    Digest digest;
    for (const MemoryEntry &entry : old)
        digest.read(entry.content);
    const QStringList uniqueLessons = digest.uniqueLessons();
    const qsizetype folded = old.size();

    // Stored as Feedback, so sortedReflexions() does not count or fold a summary again.
    // recentLessons() looks for reflexion entries and does not take lessons from it either.
    MemoryEntry consolidated = MemoryEntry::make(MemoryType::Feedback,
        QStringLiteral("Consolidated lessons (%1 tasks)").arg(folded), summaryText(digest, uniqueLessons, folded));
    consolidated.createdAt = now;
    consolidated.updatedAt = now;
    QString error;
    if (!MemoryStore::save(consolidated, &error)) {
        // The old entries hold the lessons until their summary is kept: none is pruned, and a
        // later run folds them again.
        DiagnosticLogger::warn(QStringLiteral("MemoryConsolidator"),
            QStringLiteral("The consolidated lessons could not be saved, so no old entry was pruned: ") + error);
        return;
    }

    // Goes down to kKeep at most and removes only entries that were folded. With 40 reflexions, 5
    // of them old, min(11, 5) gives 5; with 20 old, min(11, 20) gives 11 and the other 9 stay. The
    // difference is at least 2 here, because a non-empty `old` means at least 31 reflexions.
    const qsizetype pruned = std::min<qsizetype>(reflexions.size() - kKeep, folded);
    for (qsizetype i = 0; i < pruned; ++i) {
        // A failed removal is tried again by a later run; the summary holds its lessons meanwhile.
        static_cast<void>(MemoryStore::remove(old.at(i).id));
    }

    DiagnosticLogger::info(QStringLiteral("MemoryConsolidator"),
        QStringLiteral("Consolidated %1 old entries into summary — %2 unique lessons extracted, %3 tools tracked, "
                       "%4 stale entries pruned")
            .arg(folded)
            .arg(uniqueLessons.size())
            .arg(digest.tools.order.size())
            .arg(pruned));
}

} // namespace kestrune::MemoryConsolidator
