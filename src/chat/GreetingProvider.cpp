/*
 * Picks one greeting line for the chat from the hour and the user's name. greeting() finds the
 * name with userName(), has timeOfDayGreeting() list the candidates for that hour, and lets the
 * chooser pick an index. The name comes from a "- name:" line, looked for first in the memory file
 * and then in the stored user memories. Path, clock and chooser are passed in, so fixed ones make
 * the result predictable.
 */
#include "chat/GreetingProvider.h"

#include "core/AppConstants.h"
#include "core/TextBreaks.h"
#include "persistence/MemoryStore.h"

#include <QRandomGenerator>

namespace kestrune {

namespace {

// Each candidate is the text before the name and, when it names the user, the text after.
struct Line {
    // Null marks the line that appendLines() writes from the hour, while an empty string lets the
    // name open the line.
    const char *before;
    const char *after; // nullptr: the line has no name
};

// Used only for hours below 5, which is why the hour line can say AM.
constexpr Line night[] = {
    {"Night owl mode. What are we working on, ", "?"},
    {"Late night session. Let's go, ", "."},
    {nullptr, nullptr}, // the hour line, made below
    {"Quiet hours, clear mind. What do you need, ", "?"},
    {"The world sleeps, we ship. What's up, ", "?"},
    {"Night shift. Ready when you are, ", "."},
};
constexpr Line earlyMorning[] = {
    {"Early bird gets the merge. Morning, ", "."},
    {"Coffee first, then world domination. What's the plan, ", "?"},
    {"Rise and ship. What are we working on, ", "?"},
    {"Good morning, ", ". Let's make today count."},
    {"Fresh start. What's first today, ", "?"},
    {"Morning, ", ". Ready to build something great."},
};
constexpr Line morning[] = {
    {"Peak productivity hours. What's first, ", "?"},
    {"Morning, ", ". I've been waiting."},
    {"Hey ", ". Ready to make something cool?"},
    {"Good morning. Let's get to work, ", "."},
    {"Mid-morning flow. What can I help with, ", "?"},
    {"The day's in full swing. What are we building, ", "?"},
};
constexpr Line lunch[] = {
    {"Lunchtime coding? Respect, ", "."},
    {"Afternoon, ", ". What needs doing?"},
    {"Back from lunch already? Let's go, ", "."},
    {"Hey ", ". Fuel up and let's ship something."},
};
constexpr Line afternoon[] = {
    {"Afternoon, ", ". Still plenty of daylight to ship."},
    {"The afternoon push. What's on deck, ", "?"},
    {"Hey ", ". What are we building?"},
    {"Let's turn coffee into code, ", "."},
    {"Afternoon productivity. What needs doing, ", "?"},
    {"Second wind. Let's make it count, ", "."},
};
constexpr Line evening[] = {
    {"Evening session. What are we tackling, ", "?"},
    {"After hours, ", "? Must be something good."},
    {"Good evening. Ready when you are, ", "."},
    {"Night shift engaged. What do you need, ", "?"},
};
constexpr Line lateEvening[] = {
    {"Still at it, ", "? Same here."},
    {"Late evening, ", ". Let's make it worthwhile."},
    {"Winding down or just getting started, ", "?"},
    {"Evening push. What's the mission, ", "?"},
};
constexpr Line general[] = {
    {"What's the mission, ", "?"},
    {"", ". Good to see you. Let's build something."},
    {"Your local AI agent, reporting for duty.", nullptr},
    {"One prompt away from something great.", nullptr},
    {"Back again, ", ". What's next?"},
    {"At your service. What can I do for you, ", "?"},
    {"Let's get things done, ", "."},
    {"Standing by and ready, ", "."},
};
// Added only when no name is known, next to the lines that then address the user as "there".
constexpr const char *nameFree[] = {
    "Ready when you are.",
    "Tray icon \u2192 your command line to anything.",
    "I'm here. Let's make something happen.",
};

// The table's size is deduced from the argument. Null pointers are sorted out before any text is
// read, so the order of the tests matters. A name that opens the line gets a capital: "ann" gives
// "Ann. Good to see you. Let's build something." Elsewhere it stays as written.
template <size_t N> void appendLines(QStringList &out, const Line (&lines)[N], const QString &name, int hour)
{
    for (const Line &line : lines) {
        if (!line.before)
            out.append(QStringLiteral("The best code gets written at %1 AM. Allegedly.").arg(hour));
        else if (!line.after)
            out.append(QString::fromUtf8(line.before));
        else if (!*line.before && !name.isEmpty()) // the name opens the sentence
            out.append(name.left(1).toUpper() + name.mid(1) + QString::fromUtf8(line.after));
        else
            out.append(QString::fromUtf8(line.before) + name + QString::fromUtf8(line.after));
    }
}

bool isBlank(QChar c)
{
    // The space category includes the no-break space. Line breaks are not blanks here; nameLine()
    // has already split on them.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedOfBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The bound on begin ends the scan for text made of blanks alone, which comes out empty.
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// The value of the first line that starts with "- name:" (ignoring case and surrounding
// blanks): nothing when there is no such line, an empty optional when its value is empty.
std::optional<std::optional<QString>> nameLine(const QString &text)
{
    qsizetype start = 0;
    // Runs one step past the last character, so that a final line without a line break is examined
    // too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        const QString line = trimmedOfBlanks(QStringView(text).sliced(start, i - start));
        start = i + 1;
        if (!line.toLower().startsWith(QLatin1StringView("- name:")))
            continue;
        // The prefix is 7 characters long and is cut from the original line, not the lowercased
        // one, so the name keeps its case: "- Name: Ann" gives "Ann".
        const QString name = trimmedOfBlanks(QStringView(line).mid(7));
        // The outer optional is filled and the inner one empty: the line was found but names
        // nobody, which ends the caller's search. The nullopt at the end means keep looking.
        if (name.isEmpty())
            return std::optional<QString>();
        return std::optional<QString>(name);
    }
    return std::nullopt;
}

} // namespace

// The production setup: the system clock, and a random index from 0 to count - 1.
GreetingProvider::GreetingProvider()
    : GreetingProvider(
        AppConstants::appSupportDirectory() + QStringLiteral("/memory.md"), [] { return QDateTime::currentDateTime(); },
        [](qsizetype count) { return qsizetype(QRandomGenerator::system()->bounded(quint64(count))); })
{
}

GreetingProvider::GreetingProvider(QString memoryPath, Clock clock, Chooser choose)
    : m_memoryPath(std::move(memoryPath))
    , m_clock(std::move(clock))
    , m_choose(std::move(choose))
{
}

std::optional<QString> GreetingProvider::userName() const
{
    // On the GUI thread: a FIFO or a huge file in memory.md's place is not waited on nor read.
    const MemoryStore::LegacyFile file = MemoryStore::readLegacyFile(m_memoryPath);
    // A readable file without a name line falls through to the memory store, as a missing file
    // does. An empty name line returns at once with no name.
    if (file.text) {
        if (const auto line = nameLine(*file.text))
            return *line;
    } else if (file.exists) {
        return std::nullopt; // a file that cannot be read names nobody
    }
    // Launching moves the onboarding's profile out of memory.md into the memory store, as a
    // user memory; the newest user memory that names the user answers then.
    QList<MemoryEntry> entries = MemoryStore::loadAll();
    // Newest first matters because the first user memory with a name line decides, even if its
    // value is empty; older ones are not consulted.
    MemoryStore::sortNewestFirst(entries);
    for (const MemoryEntry &entry : std::as_const(entries)) {
        if (entry.type != MemoryType::User)
            continue;
        if (const auto line = nameLine(entry.content))
            return *line;
    }
    return std::nullopt;
}

QStringList GreetingProvider::timeOfDayGreeting(const std::optional<QString> &name, int hour)
{
    const QString shown = name.value_or(QStringLiteral("there"));
    QStringList lines;
    // Each test relies on the ones before it, so the upper bounds must stay in rising order: hour
    // 13 fails "< 12" and gets the lunch lines, 14 the afternoon ones.
    if (hour < 5)
        appendLines(lines, night, shown, hour);
    else if (hour < 9)
        appendLines(lines, earlyMorning, shown, hour);
    else if (hour < 12)
        appendLines(lines, morning, shown, hour);
    else if (hour < 14)
        appendLines(lines, lunch, shown, hour);
    else if (hour < 18)
        appendLines(lines, afternoon, shown, hour);
    else if (hour < 22)
        appendLines(lines, evening, shown, hour);
    else
        appendLines(lines, lateEvening, shown, hour);
    // Added at any hour, so the list is never empty. At hour 13 a known name gives 4 + 8 = 12
    // lines, an unknown one 15.
    appendLines(lines, general, shown, hour);
    if (!name) {
        for (const char *line : nameFree)
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

QString GreetingProvider::greeting() const
{
    const QStringList lines = timeOfDayGreeting(userName(), m_clock().time().hour());
    // The clamp keeps a chooser's answer inside the list: with 12 lines, 20 becomes 11 and -3
    // becomes 0. It needs at least one line, which the general table provides.
    return lines.at(std::clamp<qsizetype>(m_choose(lines.size()), 0, lines.size() - 1));
}

} // namespace kestrune
