/*
 * Checks how a tool call is put into words: a symbol, a short phrase and an optional detail,
 * worked out from the tool's name, its JSON input, its result and the error and done flags. The
 * data function lists the cases as rows, and the test function puts each row through
 * ToolActivityPhrases::describe and compares the three outputs. Most rows are written out by hand;
 * the refused and failed calls come mainly from a table that a loop expands. Absence travels
 * through the plain QString columns as a null string.
 */
#include "app/ToolActivityPhrases.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;

class tst_ToolActivityPhrases : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the two by name: it calls the _data function first, then runs describe() once
    // for each row that was added.
    void describe_data();
    void describe();

private:
    // Built with the test object, so a single environment spans all rows instead of being made
    // anew for each.
    test::TestEnvironment m_env;
};

// A null QString stands for "absent" in the result and detail columns.
void tst_ToolActivityPhrases::describe_data()
{
    // Each row below streams its values in this order, and Qt Test checks their types against the
    // columns at run time, so a new column has to be filled in every row.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<bool>("isDone");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<QString>("detail");
    // Default-constructed, hence null and not merely empty; describe() tells the two apart by
    // isNull().
    const QString none;
    const QString sixty = QString(60, u'x');
    // One letter gives way to a thumbs-up with a skin tone: two code points, four UTF-16 units,
    // but one grapheme. The string is 63 units long and still 60 graphemes.
    const QString emoji = QString(60, u'a').replace(0, 1, QStringLiteral("👍🏽"));

    // The raw string leaves \n as a JSON escape, so the command gets its line break only when the
    // input is parsed. The closing "…" marks a call that is not done.
    QTest::newRow("shell trimmed, running") << "shell_command"
                                            << R"({"command":"  ls -la\n"})" << none << false << false << "terminal"
                                            << "$ ls -la…" << none;
    // Of 60 letters 50 stay. The "…" here comes from the running state, not from the cut: the
    // finished row below is cut too and has none.
    QTest::newRow("shell cut at 50") << "shell_command" << QStringLiteral(R"({"command":"%1"})").arg(sixty) << none
                                     << false << false << "terminal"
                                     << "$ " + sixty.left(50) + "…" << none;
    // The emoji counts as one, so 49 letters follow it. A cut at 50 UTF-16 units would leave only
    // 46.
    QTest::newRow("shell emoji cut at 50 graphemes")
        << "shell_command" << QStringLiteral(R"({"command":"%1"})").arg(emoji) << none << false << true << "terminal"
        << "$ 👍🏽" + QString(49, u'a') << none;
    // Three blank lines (empty, spaces, a tab) are passed over. The line that is picked keeps its
    // trailing spaces, unlike the command, which is trimmed.
    QTest::newRow("shell detail: first non-blank line, blanks kept") << "shell_command"
                                                                     << R"({"command":"make"})"
                                                                     << "\n  \n\t\nbuilt ok  \nmore\n"
                                                                     << false << true << "terminal"
                                                                     << "$ make"
                                                                     << "built ok  ";
    // The error flag changes both outputs: "Failed: " goes before the phrase and "Error: " before
    // the first non-blank line of the result.
    QTest::newRow("shell error detail") << "shell_command"
                                        << R"({"command":"make"})"
                                        << "\nfailed\nx" << true << true << "terminal"
                                        << "Failed: $ make"
                                        << "Error: failed";
    // The limit covers the reason alone: 80 letters follow the "Error: " prefix, 87 characters in
    // all. The exit status prefix further down is counted differently.
    QTest::newRow("shell detail cut at 80") << "shell_command"
                                            << R"({"command":"x"})" << QString(100, u'r') << true << true << "terminal"
                                            << "Failed: $ x"
                                            << "Error: " + QString(80, u'r');
    // A result that already starts with "Error: " does not get the prefix a second time.
    QTest::newRow("error said once") << "shell_command"
                                     << R"({"command":"x"})"
                                     << "Error: Command timed out" << true << true << "terminal"
                                     << "Failed: $ x"
                                     << "Error: Command timed out";
    // A command that failed says so by its exit status, which the tool gives on the last line;
    // "STDERR:" only heads the error output.
    QTest::newRow("exit status first") << "shell_command"
                                       << R"({"command":"ls x"})"
                                       << "STDERR:\nls: cannot access 'x'\n[Exit code: 3]" << false << true
                                       << "terminal"
                                       << "$ ls x"
                                       << "Exit code 3: ls: cannot access 'x'";
    // The tool's own "(no output)" is taken like any other first line, so the detail still has
    // text after the status.
    QTest::newRow("exit status without output") << "shell_command"
                                                << R"({"command":"false"})"
                                                << "(no output)\n[Exit code: 1]" << false << true << "terminal"
                                                << "$ false"
                                                << "Exit code 1: (no output)";
    // Here the prefix counts towards the limit: "Exit code 2: " takes 13 characters, which leaves
    // 67 of the 100 letters to make 80.
    QTest::newRow("exit status with the detail cut to 80")
        << "shell_command"
        << R"({"command":"x"})" << QString(100, u'r') + "\n[Exit code: 2]" << false << true << "terminal"
        << "$ x"
        << "Exit code 2: " + QString(67, u'r');
    // The "STDERR:" heading is dropped even without an exit line, and its presence alone does not
    // make the call a failure: the phrase stays plain and the detail has no prefix.
    QTest::newRow("standard error of a command that succeeded") << "shell_command"
                                                                << R"({"command":"x"})"
                                                                << "STDERR:\nwarning: old\n"
                                                                << false << true << "terminal"
                                                                << "$ x"
                                                                << "warning: old";
    // Only a last line counts as the exit status. With "last" after it, the bracketed line is
    // simply the first line of output and is shown as it stands.
    QTest::newRow("an exit line inside the output is output") << "shell_command"
                                                              << R"({"command":"x"})"
                                                              << "[Exit code: 5]\nlast" << false << true << "terminal"
                                                              << "$ x"
                                                              << "[Exit code: 5]";
    // The marker line and the blank one after it are skipped, so the detail starts with the answer
    // itself. The tool's name, which has no phrase of its own, is split at underscores and
    // capitalised.
    QTest::newRow("MCP answer without its marker")
        << "mcp_notes_search"
        << "{}"
        << "[UNTRUSTED]\n\nThree notes match.\nmore" << false << true << "bolt"
        << "Mcp Notes Search"
        << "Three notes match.";
    // Nothing but blanks gives no detail at all, not an empty one; the test tells these apart.
    QTest::newRow("shell blank result") << "shell_command"
                                        << R"({"command":"x"})"
                                        << " \n\t\n " << false << true << "terminal"
                                        << "$ x" << none;
    // A result is present, yet it is held back until the call is done.
    QTest::newRow("no detail while running") << "shell_command"
                                             << R"({"command":"x"})"
                                             << "out" << false << false << "terminal"
                                             << "$ x…" << none;
    QTest::newRow("tool call row has no result") << "shell_command"
                                                 << R"({"command":"x"})" << none << false << true << "terminal"
                                                 << "$ x" << none;
    // Valid JSON but not an object, so there is no command to look up and the input is shown as it
    // came.
    QTest::newRow("array input shows raw text") << "shell_command"
                                                << R"(["ls"])" << none << false << true << "terminal"
                                                << R"($ ["ls"])" << none;
    // The whole input is shown, not "5": a command that is not a string is treated as missing.
    QTest::newRow("number command shows raw text") << "shell_command"
                                                   << R"({"command":5})" << none << false << true << "terminal"
                                                   << R"($ {"command":5})" << none;
    QTest::newRow("web_search quotes") << "web_search"
                                       << R"({"query":"qt quick"})" << none << false << false << "magnifyingglass"
                                       << "Googling \"qt quick\"…" << none;
    // Scheme, port, path and query all go, leaving the host. The result "body" gives no detail, as
    // this tool shows one only when it fails.
    QTest::newRow("web_fetch host only") << "web_fetch"
                                         << R"({"url":"https://a.example.org:8443/p?q=1"})"
                                         << "body" << false << true << "globe"
                                         << "Checked a.example.org" << none;
    // With no host to extract, the text itself is shown, cut to 40 characters where a shell
    // command gets 50.
    QTest::newRow("web_fetch not an address")
        << "web_fetch" << QStringLiteral(R"({"url":"%1"})").arg(QString(50, u'y')) << none << false << true << "globe"
        << "Checked " + QString(40, u'y') << none;
    QTest::newRow("file_read last component") << "file_read"
                                              << R"({"path":"/home/u/notes/todo.md"})"
                                              << "x" << false << true << "doc.text"
                                              << "Opened todo.md" << none;
    QTest::newRow("file_read reads file_path, as the tool takes it")
        << "file_read" << R"({"file_path":"/etc/os-release"})" << none << false << false << "doc.text"
        << "Opening os-release…" << none;
    // Both keys are valid strings here, so the row fixes the order of preference: file_path wins.
    QTest::newRow("file_write file_path before path")
        << "file_write" << R"({"file_path":"/tmp/a.txt","path":"/tmp/b.txt","content":"x"})" << none << false << true
        << "doc.badge.plus" << "Saved a.txt" << none;
    // A file_path of the wrong type does not block the lookup; path is used as if the other key
    // were absent.
    QTest::newRow("file_read file_path not a string: path")
        << "file_read" << R"({"file_path":3,"path":"/x/y.md"})" << none << false << true << "doc.text"
        << "Opened y.md" << none;
    // The trailing slash must not count as an empty last component: "src/dir/" gives "dir".
    QTest::newRow("file_write folder with slash")
        << "file_write"
        << R"({"path":"src/dir/"})" << none << false << false << "doc.badge.plus"
        << "Saving dir…" << none;
    // The pattern stands bare here, whereas grep puts its pattern in quotes.
    QTest::newRow("file_search") << "file_search"
                                 << R"({"pattern":"*.cpp"})" << none << false << true << "folder"
                                 << "Looked for *.cpp" << none;
    QTest::newRow("grep running") << "grep"
                                  << R"({"pattern":"TODO"})" << none << false << false << "text.magnifyingglass"
                                  << "Grep-ing \"TODO\"…" << none;
    QTest::newRow("memory_write") << "memory_write"
                                  << "{}" << none << false << false << "memorychip"
                                  << "Noting…" << none;
    QTest::newRow("memory_read") << "memory_read"
                                 << "{}"
                                 << "x" << false << true << "memorychip"
                                 << "Checked notes" << none;
    // A missing url leaves its place empty, so the space before it stays, here and in the finished
    // row below. Trimming the phrase would break both rows.
    QTest::newRow("navigate without url, running") << "browser"
                                                   << R"({"action":"navigate"})" << none << false << false << "safari"
                                                   << "Going to …" << none;
    QTest::newRow("navigate without url, done") << "browser"
                                                << R"({"action":"navigate"})" << none << false << true << "safari"
                                                << "Went to " << none;
    QTest::newRow("navigate") << "browser"
                              << R"({"action":"navigate","url":"https://news.example.com/x"})" << none << false << true
                              << "safari"
                              << "Went to news.example.com" << none;
    // This action has no wording of its own and gets the general browser phrase; the failure table
    // has the matching "Could not use browser".
    QTest::newRow("browser type") << "browser"
                                  << R"({"action":"type"})" << none << false << false << "safari"
                                  << "Browsing…" << none;
    QTest::newRow("browser screenshot") << "browser"
                                        << R"({"action":"screenshot"})"
                                        << "ok" << false << true << "safari"
                                        << "Took a screenshot" << none;
    QTest::newRow("sub-agent") << "agent"
                               << "{}" << none << false << false << "bolt"
                               << "Agent…" << none;
    // Names without a phrase of their own share the bolt symbol and the capitalised name, and get
    // the "…" while running like the rest.
    QTest::newRow("scheduled task") << "scheduled_task"
                                    << "{}" << none << false << false << "bolt"
                                    << "Scheduled Task…" << none;
    QTest::newRow("mcp tool done with detail") << "mcp_github_list_issues"
                                               << "{}"
                                               << "3 issues\n#1" << false << true << "bolt"
                                               << "Mcp Github List Issues"
                                               << "3 issues";
    QTest::newRow("stored tool result row") << "tool"
                                            << ""
                                            << "first\nsecond" << false << true << "bolt"
                                            << "Tool"
                                            << "first";

    // A refused or failed call never reads as done, for every tool: its own words, the reason.
    const QString denied = QStringLiteral("Tool execution denied by user.");
    // The refusal text lacks the "Error: " prefix, so the expected detail adds it.
    const QString deniedDetail = QStringLiteral("Error: ") + denied;
    // Holds only what differs between tools; the result, both flags and the detail are the same
    // for each entry and are filled in by the loop below.
    struct Failure {
        const char *name;
        const char *input;
        const char *symbol;
        const char *phrase;
    };
    // A tool with a new failure phrase needs one entry here, which yields two rows. The browser
    // appears once per action because its wording depends on the action.
    const Failure failures[] = {
        {"shell_command", R"({"command":"rm x"})", "terminal", "Failed: $ rm x"},
        {"web_search", R"({"query":"qt"})", "magnifyingglass", "Search failed: \"qt\""},
        {"web_fetch", R"({"url":"https://a.example.org/p"})", "globe", "Could not check a.example.org"},
        {"file_read", R"({"file_path":"/home/u/todo.md"})", "doc.text", "Not opened: todo.md"},
        {"file_write", R"({"file_path":"/home/u/plan.txt","content":"x"})", "doc.badge.plus", "Not saved: plan.txt"},
        {"file_search", R"({"pattern":"*.cpp"})", "folder", "Search failed: *.cpp"},
        {"grep", R"({"pattern":"TODO"})", "text.magnifyingglass", "Grep failed: \"TODO\""},
        {"memory_write", "{}", "memorychip", "Not noted"},
        {"memory_read", "{}", "memorychip", "Could not check notes"},
        {"browser", R"({"action":"navigate","url":"https://b.example.com/"})", "safari",
            "Could not go to b.example.com"},
        {"browser", R"({"action":"click"})", "safari", "Could not click"},
        {"browser", R"({"action":"fill"})", "safari", "Could not type in field"},
        {"browser", R"({"action":"snapshot"})", "safari", "Could not look at page"},
        {"browser", R"({"action":"extract"})", "safari", "Could not grab content"},
        {"browser", R"({"action":"screenshot"})", "safari", "Could not take a screenshot"},
        {"browser", R"({"action":"type"})", "safari", "Could not use browser"},
        {"mcp_notes_search", "{}", "bolt", "Failed: Mcp Notes Search"},
    };
    for (const Failure &f : failures) {
        // The name alone would repeat for the browser entries, so the input is added to keep the
        // row tags distinct.
        const QByteArray tag = QByteArray(f.name) + ' ' + f.input;
        QTest::newRow(tag + " denied") << f.name << f.input << denied << true << true << f.symbol << f.phrase
                                       << deniedDetail;
        // This reason already carries the prefix and has a second line: "Error: Disk full\nmore"
        // must come out as "Error: Disk full", neither doubled nor with the rest.
        QTest::newRow(tag + " failed") << f.name << f.input << "Error: Disk full\nmore" << true << true << f.symbol
                                       << f.phrase << "Error: Disk full";
    }
    // The phrase depends on the flag alone, so it reports the failure even when there is no result
    // to take a reason from.
    QTest::newRow("a failure without a reason: no detail")
        << "file_write"
        << R"({"file_path":"/a/plan.txt"})" << none << true << true << "doc.badge.plus"
        << "Not saved: plan.txt" << none;
    // The done flag is looked at before the error flag: until the call is done, neither the
    // failure wording nor a detail appears.
    QTest::newRow("an error still running reads as running")
        << "file_write"
        << R"({"file_path":"/a/plan.txt"})" << none << true << false << "doc.badge.plus"
        << "Saving plan.txt…" << none;
}

void tst_ToolActivityPhrases::describe()
{
    QFETCH(QString, name);
    QFETCH(QString, input);
    QFETCH(QString, result);
    QFETCH(bool, isError);
    QFETCH(bool, isDone);
    QFETCH(QString, symbol);
    QFETCH(QString, phrase);
    QFETCH(QString, detail);

    // Turns the null convention of the column back into a real absence. An empty but non-null
    // result would still be passed on as present.
    const auto d = ToolActivityPhrases::describe(
        name, input, result.isNull() ? std::nullopt : std::optional(result), isError, isDone);
    QCOMPARE(d.symbol, symbol);
    QCOMPARE(d.phrase, phrase);
    // Presence is compared before content, so an empty detail cannot pass for an absent one.
    // QCOMPARE returns from the function on a mismatch, so the text below is compared only when
    // both sides have a detail.
    QCOMPARE(d.detail.has_value(), !detail.isNull());
    if (d.detail)
        QCOMPARE(*d.detail, detail);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_ToolActivityPhrases)
#include "tst_ToolActivityPhrases.moc"
