#include "tools/BuiltinTools.h"

#include "tools/BrowserTool.h"

namespace kestrune::BuiltinTools {

QList<ToolPtr> makeAll()
{
    QList<ToolPtr> tools;
    // Each built-in tool is appended here, in the factories' order:
    // file_read, file_write, shell_command, file_search, grep, memory_write, web_fetch,
    // web_search, browser, scheduled_task.
    tools.append(std::make_shared<BrowserTool>(QStringLiteral("browser"), BrowserTool::defaultDescription(), false));
    return tools;
}

} // namespace kestrune::BuiltinTools
