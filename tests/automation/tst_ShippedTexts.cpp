/*
 * Checks the texts built into the application against fixed tables and word lists, and the string
 * literals of the C++ and QML sources against one more word list. Tests of a single text look at
 * its raw form as well as at what SkillLoader or Playbooks parse from it. Tests over all texts
 * loop through allTexts() and name the resource in the failure message. Small scanners turn plain
 * text into front-matter keys, shell commands or string literals, and two of them are tried on a
 * tricky sample at the end of the test that uses them.
 */
#include "automation/Playbooks.h"
#include "automation/SkillLoader.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTest>

using namespace kestrune;

namespace {

// One shipped text together with its resource path, so that a test looping over all of them can
// say which one failed.
struct Shipped {
    QString resource; // ":/skills/..." or ":/playbooks/..."
    QString text;
};

// Gathers the skills from SkillLoader's own list and the playbooks from the resources. The name
// agent.md is added by hand to the names Playbooks gives. A playbook that cannot be opened is left
// out here; agentPlaybook() below checks that agent.md opens.
QList<Shipped> allTexts()
{
    QList<Shipped> texts;
    for (const SkillLoader::BuiltInSkill &skill : SkillLoader::builtInSkills())
        texts.append({QStringLiteral(":/skills/") + skill.fileName, skill.text});
    QStringList playbooks = Playbooks::fileNames();
    playbooks.append(QStringLiteral("agent.md"));
    for (const QString &name : playbooks) {
        // The path given here comes back from fileName(), so the entry carries the same
        // ":/playbooks/..." form that the failure messages print.
        QFile file(QStringLiteral(":/playbooks/") + name);
        if (file.open(QIODevice::ReadOnly))
            texts.append({file.fileName(), QString::fromUtf8(file.readAll())});
    }
    return texts;
}

// Reads the keys straight from the text instead of through parseFrontMatter(), so that their
// order, a repeated key or an indented one shows in the comparison. For "---\nname: A\nenabled:
// true\n---\nBody" the result is {"name", "enabled"}.
QStringList keysInOrder(const QString &text)
{
    QStringList keys;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 1; i < lines.size() && lines[i] != QLatin1String("---"); ++i)
        keys.append(lines[i].section(u':', 0, 0));
    return keys;
}

// The programs the shipped texts may start a command with, and where each comes from. Every one
// is a Debian 12 package, except the Swift toolchain, which Debian does not ship.
const QHash<QString, QString> &knownPrograms()
{
    // Built on the first call and then handed out by reference, as it is looked up once for every
    // command found. The test asks only for the keys; the values tell a maintainer what has to be
    // installed. A shipped text that starts a command with a new program needs an entry here.
    static const QHash<QString, QString> programs {
        {"awk", "mawk"},
        {"cat", "coreutils"},
        {"cd", "shell built-in"},
        {"curl", "curl"},
        {"cut", "coreutils"},
        {"df", "coreutils"},
        {"docker", "docker.io"},
        {"docker-compose", "docker-compose"},
        {"du", "coreutils"},
        {"espeak-ng", "espeak-ng"},
        {"find", "findutils"},
        {"gcalcli", "gcalcli"},
        {"gdbus", "libglib2.0-bin"},
        {"gh", "gh"},
        {"gio", "libglib2.0-bin"},
        {"git", "git"},
        {"gnome-screenshot", "gnome-screenshot"},
        {"grep", "grep"},
        {"grim", "grim"},
        {"gsettings", "libglib2.0-bin"},
        {"head", "coreutils"},
        {"jq", "jq"},
        {"khal", "khal"},
        {"calcurse", "calcurse"},
        {"ls", "coreutils"},
        {"neomutt", "neomutt"},
        {"notify-send", "libnotify-bin"},
        {"playerctl", "playerctl"},
        {"printf", "coreutils"},
        {"python3", "python3"},
        {"secret-tool", "libsecret-tools"},
        {"sort", "coreutils"},
        {"sqlite3", "sqlite3"},
        {"stat", "coreutils"},
        {"swift", "the Swift toolchain, installed from swift.org"},
        {"sourcekit-lsp", "the Swift toolchain, installed from swift.org"},
        {"systemctl", "systemd"},
        {"tail", "coreutils"},
        {"uniq", "coreutils"},
        {"wc", "coreutils"},
        {"wl-copy", "wl-clipboard"},
        {"wl-paste", "wl-clipboard"},
        {"wmctrl", "wmctrl"},
        {"xargs", "findutils"},
        {"xclip", "xclip"},
        {"xdg-open", "xdg-utils"},
        {"xdotool", "xdotool"},
    };
    return programs;
}

// The first word of every command in a shell line: the line itself and each part after an
// unquoted |, ||, && or ;, leaving out VAR=value assignments in front.
QStringList commandsOfLine(const QString &line)
{
    // Works in two passes: the loop over the characters cuts the line into segments at the
    // separators, then the loop over the segments takes the first word of each that is not an
    // assignment.
    QStringList segments;
    QString current;
    // Null outside quotes, otherwise the character that opened the quote. Keeping the character
    // itself lets an apostrophe inside double quotes pass without ending them.
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            // Inside quotes everything is copied, separators included, so '%s|x' stays in one
            // segment.
            current += c;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            current += c;
        } else if (c == u'#' && (i == 0 || line[i - 1].isSpace())) {
            // As in a shell, # opens a comment only at the start of the line or after a blank. In
            // a word such as a#b it is an ordinary character and falls through to the last branch.
            break;
        } else if (c == u'|' || c == u';' || (c == u'&' && i + 1 < line.size() && line[i + 1] == u'&')) {
            // A single & is no separator here, so 2>&1 stays within its segment.
            segments.append(current);
            current.clear();
            // Steps over the second character of || and &&. Without this, "a && b" would leave "&
            // b" as the next segment, and & would be reported as a program.
            if (i + 1 < line.size() && (line[i + 1] == u'|' || line[i + 1] == u'&'))
                ++i;
        } else {
            current += c;
        }
    }
    // The last segment has no separator behind it, so it is added here. It may be empty, for
    // instance after a closing semicolon, and then yields no command.
    segments.append(current);
    QStringList commands;
    static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
    for (const QString &segment : std::as_const(segments)) {
        const QStringList words = segment.split(u' ', Qt::SkipEmptyParts);
        for (const QString &word : words) {
            // For "A=1 printf x" the first word matches the assignment pattern and is passed over,
            // printf is taken, and the break leaves the arguments alone. A segment that holds
            // nothing but assignments adds no command.
            if (!assignment.match(word).hasMatch()) {
                commands.append(word);
                break;
            }
        }
    }
    return commands;
}

// Commands in the shell code blocks of `markdown` (fences tagged sh, bash or shell, or untagged).
QStringList shellCommands(const QString &markdown)
{
    // Walks the lines with two flags, of which at most one is set: inShell for a block whose lines
    // are commands, inOther for a block in another language. Each line in a shell block is judged
    // by itself, so the first word of a continuation line counts as a command too.
    QStringList commands;
    bool inShell = false;
    bool inOther = false;
    for (const QString &line : markdown.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("```"))) {
            if (inShell || inOther) {
                // Inside a block the next fence closes it, whatever its kind, and a tag on that
                // line is not looked at. This is why blocks in other languages are tracked as
                // well: otherwise their closing fence, which has no tag, would open a shell block
                // and the prose behind it would be read as commands.
                inShell = inOther = false;
            } else {
                // What follows the three backticks decides the kind: "```bash" and a bare "```"
                // open a shell block, "```json" opens one that is passed over.
                const QString tag = trimmed.mid(3).trimmed();
                inShell = tag.isEmpty() || tag == QLatin1String("sh") || tag == QLatin1String("bash")
                    || tag == QLatin1String("shell");
                inOther = !inShell;
            }
            continue;
        }
        if (inShell && !trimmed.isEmpty())
            commands += commandsOfLine(trimmed);
    }
    return commands;
}

// The string literals of a C++ or QML source, one per entry with its line number; comments
// are left out.
QList<std::pair<int, QString>> stringLiterals(const QString &source)
{
    // Scans character by character, and the order of the branches carries the meaning: an open
    // block comment hides quotes, and an open string hides comment signs, so the // in a web
    // address does not cut the literal short.
    QList<std::pair<int, QString>> literals;
    const QStringList lines = source.split(u'\n');
    // Declared outside the line loop because a block comment may run over several lines. The
    // string state below starts afresh on each line, so a quote left open at the end of a line
    // adds no entry.
    bool inBlockComment = false;
    for (qsizetype number = 0; number < lines.size(); ++number) {
        const QString &line = lines[number];
        QString current;
        bool inString = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
            if (inBlockComment) {
                if (c == u'*' && next == u'/') {
                    inBlockComment = false;
                    ++i;
                }
            } else if (inString) {
                // Takes a backslash and the character after it as a pair, so that \" does not end
                // the literal, while in \\" the quote does. Both characters are kept, so the entry
                // has the spelling of the source and not the value the compiler would make of it.
                if (c == u'\\' && i + 1 < line.size()) {
                    current += c;
                    current += next;
                    ++i;
                } else if (c == u'"') {
                    // Lines are counted from 0 in the loop and from 1 in the result, as editors
                    // do.
                    literals.append({int(number + 1), current});
                    current.clear();
                    inString = false;
                } else {
                    current += c;
                }
            } else if (c == u'/' && next == u'/') {
                break;
            } else if (c == u'/' && next == u'*') {
                inBlockComment = true;
                ++i;
            } else if (c == u'"') {
                inString = true;
            }
        }
    }
    return literals;
}

} // namespace

// Every text the application ships: front-matter keys, sizes, headings, Linux commands only,
// and no advice to keep a secret in memory.
class TstShippedTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Compares the built-in skills with the table one by one, so adding, removing or reordering a
    // shipped skill means changing the table too.
    void skillCatalogue()
    {
        struct Expected {
            const char *fileName;
            const char *name;
            bool enabled;
            // The nominal length in UTF-8 bytes. The text may differ from it by 40 percent, which
            // leaves room for small edits.
            int size;
        };
        const Expected catalogue[] = {
            {"git-workflow.md", "Git Workflow", true, 815},
            {"code-review.md", "Code Review", true, 825},
            {"deep-research.md", "Deep Research", true, 933},
            {"shell-power-user.md", "Shell Power User", true, 1057},
            {"writing-assistant.md", "Writing Assistant", true, 1000},
            {"desktop-automation.md", "Desktop Automation", true, 2712},
            {"swift-developer.md", "Swift Developer", false, 1263},
            {"python-developer.md", "Python Developer", false, 1075},
            {"docker-manager.md", "Docker Manager", false, 990},
            {"github-cli.md", "GitHub CLI", false, 894},
            {"email-assistant.md", "Email Assistant", false, 1014},
            {"calendar-assistant.md", "Calendar Assistant", false, 1093},
            {"data-analysis.md", "Data Analysis", false, 998},
            {"web-scraping.md", "Web Scraping", false, 1036},
            {"obsidian-notes.md", "Obsidian Notes", false, 1020},
            {"notion-integration.md", "Notion Integration", false, 1181},
            {"home-assistant.md", "Home Assistant", false, 1193},
            {"morning-briefing.md", "Morning Briefing", false, 1095},
            {"security-audit.md", "Security Audit", false, 1166},
            {"slack-notifications.md", "Slack Notifications", false, 1209},
        };
        const QList<SkillLoader::BuiltInSkill> &skills = SkillLoader::builtInSkills();
        // Has to come before the loop: a failed QCOMPARE returns from the test, so catalogue[i] is
        // not read past its end when there are more skills than rows.
        QCOMPARE(skills.size(), qsizetype(std::size(catalogue)));
        for (qsizetype i = 0; i < skills.size(); ++i) {
            const Expected &expected = catalogue[i];
            const SkillLoader::BuiltInSkill &skill = skills[i];
            QCOMPARE(skill.fileName, QLatin1String(expected.fileName));
            // The parentheses around the list are needed, because the preprocessor does not see
            // braces as grouping and would split the macro's arguments at the commas.
            QCOMPARE(keysInOrder(skill.text), (QStringList {"name", "description", "enabled", "system"}));
            const SkillDefinition parsed = SkillLoader::parseSkill(skill.text, skill.fileName);
            QCOMPARE(parsed.name, QLatin1String(expected.name));
            QCOMPARE(parsed.enabled, expected.enabled);
            QVERIFY(parsed.isSystem);
            QVERIFY(!parsed.description.isEmpty());
            // The writer's own form: a rewrite of a shipped file changes nothing.
            const SkillLoader::FrontMatter block = SkillLoader::parseFrontMatter(skill.text);
            // The parsed body still begins with the blank line that follows the closing "---". The
            // writer puts in such a line itself, so mid(1) takes it off first; otherwise the
            // result would have two.
            QCOMPARE(SkillLoader::serializeFrontMatter(block.fields, block.body.mid(1)), skill.text);
            QVERIFY(!skill.text.endsWith(u'\n'));
            const qsizetype bytes = skill.text.toUtf8().size();
            // For a size of 815 this accepts 489 to 1141 bytes.
            QVERIFY2(bytes >= expected.size * 0.6 && bytes <= expected.size * 1.4,
                qPrintable(QStringLiteral("%1 is %2 bytes").arg(skill.fileName).arg(bytes)));
        }
    }

    void playbooks()
    {
        struct Expected {
            const char *fileName;
            const char *name;
            const char *heading;
            int size;
        };
        const Expected playbooks[] = {
            {"BROWSER_TOOLS.md", "Browser Tools", "# Browser Tool Reference", 2500},
            {"WEB_MONITORS.md", "Web Monitors", "# Web Monitoring Patterns", 1400},
            {"WEB_SAFETY.md", "Web Safety", "# Browser Safety Rules", 1600},
            {"SELF_REPAIR.md", "Self-Repair", "# Self-Repair Playbook", 4300},
            {"SITES.md", "Sites", "# Site-Specific Notes", 400},
            {"HEARTBEAT.md", "Heartbeat", "## Checklist", 1900},
        };
        for (const Expected &expected : playbooks) {
            const QString text = Playbooks::builtInText(QLatin1String(expected.fileName));
            QCOMPARE(keysInOrder(text), QStringList {"name"});
            QCOMPARE(SkillLoader::parseFrontMatter(text).fields.value("name"), QLatin1String(expected.name));
            // The line breaks on both sides make the heading a whole line, so a longer heading or
            // a mention within a sentence does not count.
            QVERIFY2(text.contains(u'\n' + QLatin1String(expected.heading) + u'\n'), expected.fileName);
            const qsizetype bytes = text.toUtf8().size();
            QVERIFY2(bytes >= expected.size * 0.6 && bytes <= expected.size * 1.4,
                qPrintable(QStringLiteral("%1 is %2 bytes").arg(expected.fileName).arg(bytes)));
        }
        const QString heartbeat = Playbooks::builtInText(QStringLiteral("HEARTBEAT.md"));
        QVERIFY(heartbeat.contains(QStringLiteral("You are doing a periodic check-in. Quickly scan for anything that "
                                                  "needs attention.")));
        // The reply word has to stand on a line of its own, not just somewhere in the text.
        QVERIFY(heartbeat.contains(QStringLiteral("\nHEARTBEAT_OK\n")));
        // Each search starts where the previous section was found, so the loop checks the order as
        // well as the presence. A section that is missing, or stands before the one searched
        // earlier, gives -1 and fails.
        qsizetype at = 0;
        for (const char *section :
            {"## Checklist", "## Response Rules", "## Examples", "## Proactive Actions (if nothing urgent)"}) {
            at = heartbeat.indexOf(QLatin1String(section), at);
            QVERIFY2(at > 0, section);
        }
    }

    void agentPlaybook()
    {
        // Looks at the file itself first, for its keys and size, and then at what
        // Playbooks::agentPlaybook() makes of it.
        QFile file(QStringLiteral(":/playbooks/agent.md"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QCOMPARE(keysInOrder(text), (QStringList {"name", "version"}));
        QCOMPARE(SkillLoader::parseFrontMatter(text).fields.value("version"), QStringLiteral("11"));
        const qsizetype bytes = text.toUtf8().size();
        // Accepts 5820 to 13580 bytes.
        QVERIFY2(bytes >= 9700 * 0.6 && bytes <= 9700 * 1.4, qPrintable(QString::number(bytes)));

        const AgentPlaybook playbook = Playbooks::agentPlaybook();
        QCOMPARE(playbook.name, QStringLiteral("Kestrune"));
        QVERIFY(playbook.body.startsWith(
            QStringLiteral("You are Kestrune \u2014 an autonomous AI agent living in the Linux desktop's tray.")));
        // Collects the second-level headings only, since "### " does not begin with "## ". The
        // list is compared as a whole, so a heading added, renamed or moved in agent.md has to be
        // changed here as well.
        QStringList headings;
        for (const QString &line : playbook.body.split(u'\n')) {
            if (line.startsWith(QLatin1String("## ")))
                headings.append(line);
        }
        QCOMPARE(headings,
            (QStringList {"## Character", "## Mission: Full Completion", "## Autonomy",
                "## Never Refuse What You Can Attempt", "## web_search Is Step One, Not the Answer",
                "## Gathering Info Before Acting", "## Problem Solving & Tenacity", "## Desktop Integration",
                "## Memory", "## Sensitive Information", "## Output Style"}));
    }

    void noMacWords()
    {
        static const QRegularExpression macWords(
            QStringLiteral("macOS|Mac OS|AppleScript|osascript|Homebrew|\\bbrew\\b|System "
                           "Settings|System Preferences|~/Library|Xcode|\\bFinder\\b|Apple "
                           "Mail|Mail\\.app|iMessage|pbcopy|pbpaste|screencapture|mdfind|"
                           "launchctl|Spotlight|menu bar|defaults write|Accessibility (permission|list)"),
            QRegularExpression::CaseInsensitiveOption);
        // The pattern ignores case, so even a lower-case "finder" fails. The \b marks keep words
        // that merely contain "finder" or "brew" from matching.
        for (const Shipped &shipped : allTexts()) {
            const QRegularExpressionMatch match = macWords.match(shipped.text);
            QVERIFY2(!match.hasMatch(), qPrintable(shipped.resource + QStringLiteral(": ") + match.captured()));
        }
    }

    // The texts of the windows name what a Linux desktop has: the tray, a browser, the file
    // manager, the desktop's settings; not the other desktop's menu bar, applications, privacy
    // panes or on-device model.
    void interfaceTextsNameNoMacFacility()
    {
        // Names as they are written; symbol names such as "safari" (an icon) are no text.
        static const QRegularExpression macNames(QStringLiteral(
            "(?i:menu[ -]bar)|\\bSafari\\b|\\bFinder\\b|Apple Events|Screen Recording|Apple Foundation|System "
            "Settings|System Preferences|macOS|Mac OS|AppleScript|Spotlight|Apple Intelligence|Apple Silicon"));
        // Texts no person reads as advice: a web client's User-Agent header, which names the
        // browser it imitates.
        const QStringList exempt {QStringLiteral("src/tools/WebFetchTool.cpp"), QStringLiteral("src/tools/WebSearchTool.cpp")};
        // The macro must expand to a string literal, as it is joined with "/" at compile time.
        // Because root ends in a slash, cutting its length off a path leaves "src/...", the form
        // used in the exempt list and in the messages.
        const QString root = QStringLiteral(KESTRUNE_SOURCE_DIR "/");
        int files = 0;
        // Findings are collected and reported together after the loop, so one run shows every
        // place to change.
        QStringList found;
        QDirIterator it(root + QStringLiteral("src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml")},
            QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size());
            if (exempt.contains(relative))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Counts only the files that are scanned; the exempt ones have been passed over by
            // then.
            ++files;
            for (const auto &[line, literal] : stringLiterals(QString::fromUtf8(file.readAll()))) {
                const QRegularExpressionMatch match = macNames.match(literal);
                if (match.hasMatch())
                    found.append(QStringLiteral("%1:%2: %3").arg(relative).arg(line).arg(match.captured()));
            }
        }
        QVERIFY(files > 100); // the sources were found at all
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        // Tries the scanner on two lines. In the first, the escaped quote and the // belong to the
        // literal, and "menu bar" sits in a real comment. In the second, "z" is inside a block
        // comment and "w" comes after it, so only the first literal and "w" may come out.
        QCOMPARE(stringLiterals(QStringLiteral("a(\"x\\\" // y\") // \"menu bar\"\n/* \"z\" */ \"w\"")),
            (QList<std::pair<int, QString>> {{1, QStringLiteral("x\\\" // y")}, {2, QStringLiteral("w")}}));
    }

    void commandsComeFromDebian()
    {
        int checked = 0;
        for (const Shipped &shipped : allTexts()) {
            for (const QString &program : shellCommands(shipped.text)) {
                // On failure the message names the text and the program; either the text changes
                // or knownPrograms() gets an entry.
                QVERIFY2(knownPrograms().contains(program),
                    qPrintable(shipped.resource + QStringLiteral(" runs ") + program));
                ++checked;
            }
        }
        QVERIFY(checked > 10); // the blocks were found at all
        // The quoted | and ; do not cut, the assignment is passed over and the comment is dropped.
        // The segments begin with A=1, xclip, wl-paste and gdbus, and the first of them gives
        // printf.
        QCOMPARE(commandsOfLine(QStringLiteral("A=1 printf '%s|x' \"a;b\" | xclip -i && wl-paste; gdbus # ls")),
            (QStringList {"printf", "xclip", "wl-paste", "gdbus"}));
    }

    void noSecretKeptInMemory()
    {
        // A sentence that keeps a secret in memory names memory, a secret and a keeping verb, and
        // says nothing that limits it.
        static const QRegularExpression splitter(QStringLiteral("\n|[.;:](\\s|$)"));
        static const QRegularExpression secret(QStringLiteral("token|password|api key|\\bkey\\b|secret|credential"),
            QRegularExpression::CaseInsensitiveOption);
        // Bounded only in front, so that "stored" and "keeps" count too.
        static const QRegularExpression keeping(
            QStringLiteral("\\b(save|store|keep|remember|write|put)"), QRegularExpression::CaseInsensitiveOption);
        // Bounded on both sides, so that "no" is not found in "note" or "know".
        static const QRegularExpression limited(
            QStringLiteral("\\b(never|not|only|no)\\b"), QRegularExpression::CaseInsensitiveOption);
        for (const Shipped &shipped : allTexts()) {
            // A full stop, semicolon or colon splits only before a blank or the end of the text,
            // so "agent.md" and "10:30" stay whole. "Save the password in memory" would fail,
            // while "Never save the password in memory" passes because of "never".
            for (const QString &sentence : shipped.text.split(splitter)) {
                const bool keepsSecret = sentence.contains(QLatin1String("memory"), Qt::CaseInsensitive)
                    && secret.match(sentence).hasMatch() && keeping.match(sentence).hasMatch()
                    && !limited.match(sentence).hasMatch();
                QVERIFY2(!keepsSecret, qPrintable(shipped.resource + QStringLiteral(": ") + sentence));
            }
        }
    }
};

// The guiless form creates a QCoreApplication, so the test runs without a display. The .moc file
// has to be included after the class because Q_OBJECT stands in a .cpp file.
QTEST_GUILESS_MAIN(TstShippedTexts)
#include "tst_ShippedTexts.moc"
