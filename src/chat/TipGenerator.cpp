/*
 * Chooses a short hint that fits how far the user has got, and remembers which hints were closed.
 * Fixed pools of tips are joined into a candidate list by API key and session count, the ids
 * stored in UserSettings are taken out, and one of the rest is drawn at random. Dismissing a tip
 * writes the enlarged set of ids back under the same settings key, and the next draw reads it from
 * there, since no copy of the set is kept here between calls.
 */
#include "chat/TipGenerator.h"

#include "core/UserSettings.h"

#include <QStringList>
#include <algorithm>

namespace kestrune {

namespace {

using Category = TipGenerator::Category;
using Tip = TipGenerator::Tip;

// Ids and icon names are plain ASCII, so Latin-1 is enough for them; the text is read as UTF-8
// because several tips hold arrows and dashes.
Tip tip(const char *id, const char *icon, Category category, const char *text)
{
    return Tip {QString::fromLatin1(id), QString::fromLatin1(icon), QString::fromUtf8(text), category};
}

const QList<Tip> &noKeyPool()
{
    // Built at the first call and kept for the life of the program, so the returned reference
    // stays valid; the other pools work the same way.
    static const QList<Tip> pool {
        tip("setup_key", "key", Category::GettingStarted,
            "Add an API key in Settings \u2192 Model to start chatting with the agent."),
    };
    return pool;
}

const QList<Tip> &firstSessionPool()
{
    static const QList<Tip> pool {
        tip("first_chat", "message", Category::GettingStarted,
            "Try asking: \"Summarise the files in my Downloads folder.\""),
        tip("first_task", "play", Category::GettingStarted,
            "The agent can run shell commands, read files, and search the web \u2014 just ask."),
    };
    return pool;
}

const QList<Tip> &earlyPool()
{
    static const QList<Tip> pool {
        tip("new_chat", "plus.message", Category::Productivity,
            "For long tasks, open a new chat from the tray icon so you can keep working."),
        tip("activity_view", "clock.badge.checkmark", Category::Workflow,
            "Check the Activity view to see a timeline of what the agent has done."),
    };
    return pool;
}

// Scheduling and planning live in the Agent pane here, and the mic has no hold gesture.
const QList<Tip> &generalPool()
{
    static const QList<Tip> pool {
        tip("shortcut", "keyboard", Category::GettingStarted,
            "Open Settings to configure your global shortcut for quick access."),
        tip("voice", "mic", Category::GettingStarted, "Click the mic icon to speak your request."),
        tip("multi_chat", "rectangle.stack", Category::Productivity,
            "Try opening multiple sessions for parallel tasks \u2014 each runs independently."),
        tip("long_task", "hourglass", Category::Productivity,
            "For long tasks, open a new chat so you can keep working while the agent runs."),
        tip("pin_tip", "pin.fill", Category::Productivity,
            "Try pinning the window to keep it always visible above other apps."),
        tip("memory", "brain.head.profile", Category::Power,
            "The agent remembers context across chats. Edit memory in Settings \u2192 Data."),
        tip("skills", "sparkles", Category::Power,
            "Create custom skills in Settings \u2192 Skills to teach the agent new workflows."),
        tip("automation", "clock.badge.checkmark", Category::Power,
            "Set up scheduled tasks in Settings \u2192 Agent to run prompts on a schedule."),
        tip("autonomy", "lock.shield", Category::Power,
            "Adjust autonomy in Settings \u2192 Permissions to control what the agent does unattended."),
        tip("planning", "list.bullet.clipboard", Category::Power,
            "Enable agent planning in Settings \u2192 Agent so it thinks before acting."),
        tip("shell", "terminal", Category::Tools,
            "Try: \"list all git repos in my home directory\" \u2014 the agent runs shell commands."),
        tip("web", "globe", Category::Tools, "Enable web search in Settings to let the agent browse for answers."),
        tip("files", "doc.text", Category::Tools,
            "The agent can read and write files \u2014 ask it to refactor code or generate configs."),
        tip("browser", "safari", Category::Tools, "The browser tool can take screenshots and interact with web pages."),
        tip("activity", "list.bullet.rectangle", Category::Workflow,
            "Open Activity to see a timeline with tool calls, tokens used, and duration."),
        tip("why", "questionmark.circle", Category::Workflow,
            "In Activity, click \"Why?\" to have the agent explain what it did."),
        tip("revert", "arrow.uturn.backward", Category::Workflow,
            "In Activity, revert file changes the agent made \u2014 click any step to expand."),
    };
    return pool;
}

// Indexed by the enum's integer value, so the order must follow Category: a new category takes the
// same position in both.
constexpr const char *categoryNames[] = {"gettingStarted", "productivity", "power", "tools", "workflow"};

} // namespace

QString TipGenerator::categoryName(Category category)
{
    // The category must be one of the enumerators; Power has the value 2 and gives "power".
    return QString::fromLatin1(categoryNames[int(category)]);
}

std::optional<TipGenerator::Category> TipGenerator::categoryFromName(const QString &name)
{
    for (int i = 0; i < int(std::size(categoryNames)); ++i) {
        // The position of the match is the enum value, so "tools" at 3 becomes Category::Tools.
        // Case matters, and an unknown name ends in nullopt.
        if (name == QLatin1StringView(categoryNames[i]))
            return Category(i);
    }
    return std::nullopt;
}

QList<TipGenerator::Tip> TipGenerator::candidates(bool hasAPIKey, qint64 sessionCount)
{
    // Pools add up rather than replace one another: with no key and no sessions the list has 1 + 2
    // + 2 + 17 = 22 tips, with a key and three sessions 2 + 17 = 19, and with a key and five
    // sessions the 17 general ones.
    QList<Tip> list;
    if (!hasAPIKey)
        list += noKeyPool();
    if (sessionCount == 0)
        list += firstSessionPool();
    if (sessionCount <= 4)
        list += earlyPool();
    // Added without a condition, which keeps the list from being empty; nextTip relies on that
    // when it draws.
    list += generalPool();
    return list;
}

TipGenerator::Tip TipGenerator::nextTip(bool hasAPIKey, qint64 sessionCount, QRandomGenerator *random)
{
    const QList<Tip> all = candidates(hasAPIKey, sessionCount);
    const QSet<QString> dismissed = dismissedIds();
    QList<Tip> fresh;
    for (const Tip &t : all) {
        if (!dismissed.contains(t.id))
            fresh.append(t);
    }
    const QList<Tip> &from = fresh.isEmpty() ? all : fresh;
    // The bound is exclusive and at least 1, so the index is in range. The tip is copied out
    // before the local lists go away.
    return from.at(random->bounded(int(from.size())));
}

QSet<QString> TipGenerator::dismissedIds()
{
    const QVariant stored = UserSettings::instance().value(dismissedKey);
    QSet<QString> ids;
    switch (stored.typeId()) {
    case QMetaType::QString:
        // The settings file stores a list of one text as that text.
        if (!stored.toString().isEmpty())
            ids.insert(stored.toString());
        break;
    case QMetaType::QStringList:
        for (const QString &id : stored.toStringList())
            ids.insert(id);
        break;
    case QMetaType::QVariantList:
        for (const QVariant &id : stored.toList()) {
            // One element that is not a text drops the whole value, including ids already
            // collected.
            if (id.typeId() != QMetaType::QString)
                return {};
            ids.insert(id.toString());
        }
        break;
    default:
        break;
    }
    return ids;
}

void TipGenerator::dismiss(const QString &id)
{
    // Starts from the stored set, so a value that could not be read as ids is replaced by a list
    // holding just this one.
    QSet<QString> ids = dismissedIds();
    if (ids.contains(id) && UserSettings::instance().contains(dismissedKey))
        return;
    ids.insert(id);
    QStringList list(ids.begin(), ids.end());
    // A QSet has no stable order; sorting makes the same set give the same stored list.
    std::sort(list.begin(), list.end());
    UserSettings::instance().setValue(dismissedKey, list);
}

} // namespace kestrune
