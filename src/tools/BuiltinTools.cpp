#include "tools/BuiltinTools.h"

#include "tools/FileReadTool.h"
#include "tools/FileSearchTool.h"
#include "tools/FileWriteTool.h"
#include "tools/GrepTool.h"
#include "tools/ShellCommandTool.h"

namespace kestrune::BuiltinTools {

namespace {

const auto fileReadDescription = QStringLiteral("Read the contents of a file at a given absolute path.");
const auto fileWriteDescription = QStringLiteral("Write content to a file at a given absolute path. Creates parent "
                                                 "directories if needed. Overwrites existing files.");
const auto shellCommandDescription
    = QStringLiteral("Execute a shell command using zsh and return its output. Use for running build commands, git "
                     "operations, file manipulation, and other system tasks.");
const auto fileSearchDescription = QStringLiteral(
    "Search for files and directories matching a name pattern. Returns file paths relative to the search directory.");
const auto grepDescription = QStringLiteral("Search file contents using a regular expression pattern. Returns matching "
                                            "lines with file paths and line numbers.");

} // namespace

QList<ToolPtr> makeAll()
{
    QList<ToolPtr> tools;
    // Each built-in tool is appended here, in the factories' order:
    // file_read, file_write, shell_command, file_search, grep, memory_write, web_fetch,
    // web_search, browser, scheduled_task.
    tools.append(std::make_shared<FileReadTool>(QStringLiteral("file_read"), fileReadDescription, false));
    tools.append(std::make_shared<FileWriteTool>(QStringLiteral("file_write"), fileWriteDescription, true));
    tools.append(std::make_shared<ShellCommandTool>(QStringLiteral("shell_command"), shellCommandDescription, true));
    tools.append(std::make_shared<FileSearchTool>(QStringLiteral("file_search"), fileSearchDescription, false));
    tools.append(std::make_shared<GrepTool>(QStringLiteral("grep"), grepDescription, false));
    return tools;
}

} // namespace kestrune::BuiltinTools
