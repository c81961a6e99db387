/*
 * Turns the descriptive entries of BuiltinToolInfo::all() into tool objects. A table maps a tool
 * name to a function that constructs the matching class, and makeAll() walks the entries in order
 * and passes their fields to that function.
 */
#include "tools/BuiltinTools.h"

#include "tools/BrowserTool.h"
#include "tools/BuiltinToolInfo.h"
#include "tools/FileReadTool.h"
#include "tools/FileSearchTool.h"
#include "tools/FileWriteTool.h"
#include "tools/GrepTool.h"
#include "tools/MemoryTool.h"
#include "tools/ShellCommandTool.h"
#include "tools/WebFetchTool.h"
#include "tools/WebSearchTool.h"

#include <functional>

namespace kestrune::BuiltinTools {

namespace {

using Factory = std::function<ToolPtr(const QString &, const QString &, bool)>;

// T must be constructible from name, description and flag, and its shared pointer must convert to
// ToolPtr. The lambda captures nothing, so each call makes a new object.
template <typename T>
Factory factory()
{
    return [](const QString &name, const QString &description, bool confirm) -> ToolPtr {
        return std::make_shared<T>(name, description, confirm);
    };
}

// The tool classes by name; a built-in tool whose class is not here yet is left out.
const QHash<QString, Factory> &factories()
{
    static const QHash<QString, Factory> table{
        {QStringLiteral("file_read"), factory<FileReadTool>()},
        {QStringLiteral("file_write"), factory<FileWriteTool>()},
        {QStringLiteral("shell_command"), factory<ShellCommandTool>()},
        {QStringLiteral("file_search"), factory<FileSearchTool>()},
        {QStringLiteral("grep"), factory<GrepTool>()},
        {QStringLiteral("memory_write"), factory<MemoryTool>()},
        {QStringLiteral("web_fetch"), factory<WebFetchTool>()},
        {QStringLiteral("web_search"), factory<WebSearchTool>()},
        {QStringLiteral("browser"), factory<BrowserTool>()},
    };
    return table;
}

} // namespace

QList<ToolPtr> makeAll()
{
    QList<ToolPtr> tools;
    for (const BuiltinToolInfo::Entry &entry : BuiltinToolInfo::all()) {
        // value() gives an empty std::function for an unknown name, which tests false; calling it
        // would throw. The entry "scheduled_task" is skipped this way.
        if (const Factory make = factories().value(entry.name))
            tools.append(make(entry.name, entry.description, entry.requiresConfirmation));
    }
    return tools;
}

} // namespace kestrune::BuiltinTools
