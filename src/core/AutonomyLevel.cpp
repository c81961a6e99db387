/*
 * Decides whether a tool call runs at once or waits for the user. The stored integer becomes a
 * level through fromRaw(), and requiresApproval() weighs that level against the tool name and its
 * input. For a shell command, isSafeShellCommand() parses the JSON, rejects shell syntax, looks
 * for a listed command and then checks its arguments. Malformed input and unlisted commands fall
 * back to asking.
 */
#include "core/AutonomyLevel.h"

#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace kestrune::Autonomy {

std::optional<AutonomyLevel> fromRaw(qint64 raw)
{
    // The range is checked on the 64-bit value before the cast, since narrowing first would let
    // 4294967296 wrap to 0 and pass as AskAlways.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return AutonomyLevel(raw);
}

qint64 storedRaw()
{
    return UserSettings::instance().integer(QString(SettingsKeys::autonomyLevel), 0);
}

AutonomyLevel current()
{
    return fromRaw(storedRaw()).value_or(AutonomyLevel::Smart);
}

QString name(AutonomyLevel level)
{
    switch (level) {
    case AutonomyLevel::AskAlways:
        return QStringLiteral("askAlways");
    case AutonomyLevel::Smart:
        return QStringLiteral("smart");
    case AutonomyLevel::FullAuto:
        return QStringLiteral("fullAuto");
    case AutonomyLevel::Yolo:
        return QStringLiteral("yolo");
    }
    // Reached only for a value outside the four enumerators. With no default label, a compiler can
    // warn when a level is added without a name.
    return QStringLiteral("smart");
}

// At Smart, names are compared whole and case-sensitively, and a hit skips the question whatever
// the input holds.
const QStringList &autoApprovedTools()
{
    static const QStringList tools{QStringLiteral("file_read"),  QStringLiteral("file_search"),
                                   QStringLiteral("grep"),       QStringLiteral("web_search"),
                                   QStringLiteral("web_fetch"),  QStringLiteral("memory_write")};
    return tools;
}

// Matched as plain substrings of the whole command, quotes ignored, so echo 'a|b' is refused too.
const QStringList &blockedShellOperators()
{
    static const QStringList operators{QStringLiteral("|"),  QStringLiteral(">"),  QStringLiteral(">>"),
                                       QStringLiteral("&&"), QStringLiteral("||"), QStringLiteral(";"),
                                       QStringLiteral("`"),  QStringLiteral("$(")};
    return operators;
}

// An entry may span several words, which ties a program to one subcommand: brew list matches, brew
// install does not. No entry followed by a blank begins another, so their order does not affect
// the result.
const QStringList &safeShellCommands()
{
    static const QStringList commands{
        QStringLiteral("ls"), QStringLiteral("cat"), QStringLiteral("head"), QStringLiteral("tail"),
        QStringLiteral("wc"), QStringLiteral("echo"), QStringLiteral("date"), QStringLiteral("pwd"),
        QStringLiteral("whoami"), QStringLiteral("which"), QStringLiteral("where"), QStringLiteral("file"),
        QStringLiteral("stat"), QStringLiteral("df"), QStringLiteral("du"), QStringLiteral("uname"),
        QStringLiteral("sw_vers"), QStringLiteral("git status"), QStringLiteral("git log"),
        QStringLiteral("git branch"), QStringLiteral("git diff"), QStringLiteral("git remote"),
        QStringLiteral("git show"), QStringLiteral("git tag"), QStringLiteral("git stash list"),
        QStringLiteral("ps"), QStringLiteral("uptime"), QStringLiteral("hostname"), QStringLiteral("id"),
        QStringLiteral("groups"), QStringLiteral("env"), QStringLiteral("printenv"), QStringLiteral("mdfind"),
        QStringLiteral("mdls"), QStringLiteral("xcodebuild -version"), QStringLiteral("swift --version"),
        QStringLiteral("python3 --version"), QStringLiteral("node --version"), QStringLiteral("npm --version"),
        QStringLiteral("brew list"), QStringLiteral("brew info"), QStringLiteral("brew --version"),
        QStringLiteral("system_profiler"), QStringLiteral("sysctl"), QStringLiteral("ioreg"),
        QStringLiteral("osascript -e 'tell application \"System Events\" to get name of every process'")};
    return commands;
}

bool requiresApproval(AutonomyLevel level, const QString &toolName, const std::optional<QString> &input)
{
    switch (level) {
    case AutonomyLevel::FullAuto:
    case AutonomyLevel::Yolo:
        return false;
    case AutonomyLevel::AskAlways:
        return true;
    case AutonomyLevel::Smart:
        break;
    }
    if (autoApprovedTools().contains(toolName))
        return false;
    // A shell call without input cannot be judged, so it waits, as does a tool that neither check
    // knows.
    if (toolName == QLatin1String("shell_command"))
        return !input || !isSafeShellCommand(*input);
    return true;
}

namespace {

// Characters that let a "read-only" command write, chain, substitute or redirect.
bool hasUnsafeCharacter(const QString &command)
{
    static const QString unsafe = QStringLiteral("\r\n&(){}$\\<");
    for (QChar c : command) {
        if (unsafe.contains(c))
            return true;
    }
    return false;
}

// True when a single-dash token holds any of the letters at any position: with s, -us matches,
// while --set and a lone dash do not. A value attached to an option is scanned too, so -Iseconds
// also matches, which errs towards asking.
bool isShortOptionCluster(const QString &token, const QString &letters)
{
    if (token.size() < 2 || token.at(0) != u'-' || token.at(1) == u'-')
        return false;
    for (qsizetype i = 1; i < token.size(); ++i) {
        if (letters.contains(token.at(i)))
            return true;
    }
    return false;
}

// Arguments after the matched entry that make it write or change the system.
bool hasWritingArguments(const QString &entry, const QStringList &arguments)
{
    // With arguments, env can launch another program and hostname can set the name, so these pass
    // only when bare: env FOO=1 make has to be asked about.
    if (entry == QLatin1String("env") || entry == QLatin1String("printenv") || entry == QLatin1String("hostname"))
        return !arguments.isEmpty();
    if (entry == QLatin1String("date")) {
        for (const QString &a : arguments) {
            if (a == QLatin1String("--set") || a.startsWith(QLatin1String("--set=")) || isShortOptionCluster(a, QStringLiteral("s")))
                return true;
        }
        return false;
    }
    if (entry == QLatin1String("sysctl")) {
        for (const QString &a : arguments) {
            if (a == QLatin1String("--write") || a == QLatin1String("--load") || a.startsWith(QLatin1String("--load="))
                || a == QLatin1String("--system") || isShortOptionCluster(a, QStringLiteral("wp")))
                return true;
        }
        return false;
    }
    if (entry.startsWith(QLatin1String("git "))) {
        static const QStringList verbs{QStringLiteral("add"),   QStringLiteral("remove"), QStringLiteral("rename"),
                                       QStringLiteral("set-url"), QStringLiteral("prune"), QStringLiteral("drop"),
                                       QStringLiteral("pop"),   QStringLiteral("apply"),  QStringLiteral("clear"),
                                       QStringLiteral("push")};
        // Position is ignored, so a path or branch called add also counts as the verb. For git
        // log, --oneline -5 passes; for git branch, -D old is caught by the D.
        for (const QString &a : arguments) {
            if (a.startsWith(QLatin1String("--output")) || a == QLatin1String("--delete")
                || isShortOptionCluster(a, QStringLiteral("dDmM")) || verbs.contains(a))
                return true;
        }
    }
    return false;
}

} // namespace

bool isSafeShellCommand(const QString &input)
{
    const QJsonDocument document = QJsonDocument::fromJson(input.toUtf8());
    if (!document.isObject())
        return false;
    const QJsonValue commandValue = document.object().value(QLatin1String("command"));
    if (!commandValue.isString())
        return false;
    // Trimming comes first, so a trailing newline does no harm, while one inside the command is
    // rejected below.
    const QString command = commandValue.toString().trimmed();
    for (const QString &blocked : blockedShellOperators()) {
        if (command.contains(blocked))
            return false;
    }
    if (hasUnsafeCharacter(command))
        return false;
    static const QRegularExpression blanks(QStringLiteral("[ \t]+"));
    for (const QString &entry : safeShellCommands()) {
        if (command == entry)
            return !hasWritingArguments(entry, {});
        // Requiring a blank after the entry keeps ls from matching lsof.
        if (command.startsWith(entry + u' ') || command.startsWith(entry + u'\t')) {
            const QStringList arguments = command.mid(entry.size()).split(blanks, Qt::SkipEmptyParts);
            return !hasWritingArguments(entry, arguments);
        }
    }
    return false;
}

} // namespace kestrune::Autonomy
