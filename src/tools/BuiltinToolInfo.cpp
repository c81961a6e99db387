/*
 * Holds the fixed tables that describe the built-in tools, with their names, description texts and
 * confirmation flags, and the settings keys that switch them off. The tables are function-local
 * statics, built on the first call and handed out by const reference, so pointers and references
 * into them stay valid while the program runs. The tool name ties everything together: find()
 * searches by it, switches() maps a settings key to it, and BuiltinTools::makeAll() picks a class
 * by it. A renamed tool therefore has to change in all of these places.
 */
#include "tools/BuiltinToolInfo.h"

namespace kestrune::BuiltinToolInfo {

// The order matters, because makeAll() builds its tools by walking this list. Only file_write and
// shell_command carry true as their last field here.
const QList<Entry> &all()
{
    static const QList<Entry> entries {
        {QStringLiteral("file_read"), QStringLiteral("Read the contents of a file at a given absolute path."), false},
        {QStringLiteral("file_write"),
            QStringLiteral("Write content to a file at a given absolute path. Creates parent directories if needed. "
                           "Overwrites existing files."),
            true},
        {QStringLiteral("shell_command"),
            QStringLiteral("Execute a shell command using zsh and return its output. Use for running build commands, "
                           "git operations, file manipulation, and other system tasks."),
            true},
        {QStringLiteral("file_search"),
            QStringLiteral("Search for files and directories matching a name pattern. Returns file paths relative to "
                           "the search directory."),
            false},
        {QStringLiteral("grep"),
            QStringLiteral("Search file contents using a regular expression pattern. Returns matching lines with file "
                           "paths and line numbers."),
            false},
        {QStringLiteral("memory_write"),
            QString::fromUtf8("Manage your persistent typed memory. Actions: \"create\" \u2014 save a new typed memory "
                              "(user/feedback/project/reference); \"list\" \u2014 show all stored memories; \"search\" "
                              "\u2014 find memories by keyword; \"delete\" \u2014 remove a memory by ID; \"append\" "
                              "\u2014 (legacy) append to reflexion memory."),
            false},
        {QStringLiteral("web_fetch"),
            QStringLiteral(
                "Fetch the content of any URL. Returns readable text extracted from HTML pages, raw JSON from "
                "APIs, or plain text. Use extract=\"links\" to get all hyperlinks from a page instead of its "
                "text content."),
            false},
        {QStringLiteral("web_search"),
            QStringLiteral("Search the web and return a list of relevant results with titles, URLs, and snippets. Uses "
                           "Brave Search API if a key is configured in Settings, otherwise uses DuckDuckGo. After "
                           "getting results, use web_fetch to read the full content of any result."),
            false},
        {QStringLiteral("browser"),
            QString::fromUtf8(
                "Playwright browser for JS-rendered pages, login flows, and interactive tasks. Uses a real "
                "Chromium instance. Actions: navigate (go to URL), snapshot (ARIA tree of interactive "
                "elements), screenshot (full-page PNG), click/fill/hover/scroll/type/press/select/wait/"
                "evaluate via 'act', extract (URL \u2192 clean markdown). Use snapshot after navigate to "
                "discover selectors."),
            false},
        {QStringLiteral("scheduled_task"),
            QStringLiteral("Create, list, or delete scheduled tasks. Tasks run automatically on a cron schedule and "
                           "execute the given prompt autonomously. Use this instead of shell scheduling commands (at, "
                           "cron, sleep) so tasks appear in the Scheduled Tasks window and are managed by the app."),
            false},
    };
    return entries;
}

// Kept apart from all(), so code that walks that list, such as makeAll(), does not meet it. find()
// covers it with a separate comparison.
const Entry &agent()
{
    static const Entry entry {QStringLiteral("agent"),
        QStringLiteral("Spawn a sub-agent to handle a task independently. The sub-agent runs with its own tool set "
                       "and returns the result. Use for parallelizable work or tasks that benefit from a focused, "
                       "isolated agent. The sub-agent cannot spawn further sub-agents."),
        true};
    return entry;
}

// Compares exact, case-sensitive tool names, not settings keys: "grep" finds an entry, while
// "Grep", "tool_grep" and an empty name give nullptr.
const Entry *find(QStringView name)
{
    // Bound by reference because the address of the match is returned; a copy would leave the
    // caller with a dangling pointer.
    for (const Entry &entry : all()) {
        if (entry.name == name)
            return &entry;
    }
    // Reached only when none of the ten entries matched, so "agent" costs one full pass first.
    return agent().name == name ? &agent() : nullptr;
}

// Pairs are written out because the key is not always "tool_" plus the tool name: shell_command is
// switched by "tool_shell".
const QList<Switch> &switches()
{
    // The order differs from all(), so the two lists must not be matched by index: "grep" is
    // followed by "web_search" here but by "memory_write" there. "agent" stays last, after the ten
    // that the settings window shows.
    static const QList<Switch> table {
        {QStringLiteral("tool_file_read"), QStringLiteral("file_read")},
        {QStringLiteral("tool_file_write"), QStringLiteral("file_write")},
        {QStringLiteral("tool_shell"), QStringLiteral("shell_command")},
        {QStringLiteral("tool_file_search"), QStringLiteral("file_search")},
        {QStringLiteral("tool_grep"), QStringLiteral("grep")},
        {QStringLiteral("tool_web_search"), QStringLiteral("web_search")},
        {QStringLiteral("tool_web_fetch"), QStringLiteral("web_fetch")},
        {QStringLiteral("tool_browser"), QStringLiteral("browser")},
        {QStringLiteral("tool_memory_write"), QStringLiteral("memory_write")},
        {QStringLiteral("tool_scheduled_task"), QStringLiteral("scheduled_task")},
        {QStringLiteral("tool_agent"), QStringLiteral("agent")},
    };
    return table;
}

} // namespace kestrune::BuiltinToolInfo
