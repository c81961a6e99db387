/*
 * Runs real shell commands as hooks, taken from a hooks.json written into a test environment, and
 * checks what they decide, what gets logged and which processes are left. A typical test writes
 * the file with writeHooks, drives a HooksManager directly or through a ToolExecutor, waits for
 * the coroutine with runTask, and then compares the result, the log read back by hookLog and the
 * files the hooks themselves wrote. The tests about killing have the shell record its process
 * group or a child's pid in a file, so that the test can look for them afterwards. Installed tool
 * hooks are process-wide state, which cleanup resets between tests. One test needs a parent
 * process it can kill, and runHooks is what that parent runs.
 */
#include "agent/ToolExecutor.h"
#include "automation/HookExchange.h"
#include "automation/HooksManager.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "process/OrphanReaper.h"
#include "support/AgentRunFixture.h"
#include "support/ChildProcessProbe.h"
#include "support/ChildProcessTool.h"
#include "support/MachineOffers.h"
#include "support/ParentHelper.h"
#include "support/ScriptedTool.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;
using ShellStatus = HooksManager::ShellRun::Status;

// The data tables keep their cells as QVariant, so the enum has to be a known metatype before it
// can be a column type in addColumn and QFETCH.
Q_DECLARE_METATYPE(ShellStatus)

namespace {

// Prints the shell's process group, read without a fork: the shell leads a group of its own.
const QString printGroup = QStringLiteral("read -r p c s pp g r < /proc/$$/stat; echo $g");

// The text as one shell word.
QString shellQuoted(const QString &text)
{
    QString quoted = text;
    // Inside single quotes the shell has no escape, so each quote closes the word, adds an escaped
    // quote and opens the word again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// The event and command go in last, so they win over the same keys in extra. The other keys of
// extra are passed on untouched, which lets a test write wrongly typed or unknown values.
QJsonObject hook(const char *event, const QString &command, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("event"), QLatin1String(event));
    extra.insert(QStringLiteral("command"), command);
    return extra;
}

// A hook that prints `output` exactly.
QString printing(const QString &output)
{
    // With %s as the format, percent signs and backslashes in the output stay as they are, and no
    // newline is added as echo would do.
    return QStringLiteral("printf '%s' ") + shellQuoted(output);
}

// QVERIFY and QCOMPARE return from this helper alone when they fail: the failure is recorded, but
// the calling test goes on with its next line.
void writeHooksBytes(const QByteArray &bytes, mode_t mode = 0600)
{
    const QString path = HooksManager::defaultPath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // The mode is set explicitly because the one given at creation depends on the umask, and an
    // existing file would keep its old mode. The loader judges the file by its mode, so a test
    // needs exactly the bits it asked for.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

void writeHooks(const QList<QJsonObject> &entries)
{
    QJsonArray list;
    for (const QJsonObject &entry : entries)
        list.append(entry);
    writeHooksBytes(QJsonDocument(QJsonObject {{QStringLiteral("hooks"), list}}).toJson());
}

// The messages of the HooksManager log lines written so far, with their level.
QStringList hookLog()
{
    // Lines still buffered by the logger would be missing from the file, and a test expecting an
    // empty log would then pass wrongly.
    DiagnosticLogger::flush();
    QFile file(DiagnosticLogger::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Group 1 is the level and group 2 the message. The greedy match strips just the last
    // parenthesis, set off by two spaces, so a message that holds parentheses of its own, such as
    // "(hook 1, tool filter any)", comes back whole.
    static const QRegularExpression line(QStringLiteral("\\[(\\w+)\\] \\[HooksManager\\] (.*)  \\([^()]*\\)$"));
    QStringList messages;
    for (const QString &text : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            messages << match.captured(1) + u' ' + match.captured(2);
    }
    return messages;
}

// A file that cannot be opened reads as empty, so callers may poll for one that a hook has yet to
// write.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads numbers separated by white space, in file order. A missing or empty file gives an empty
// list, which is why tests can wait for the size to reach the number of pids they expect.
QList<qint64> pidsIn(const QString &path)
{
    QList<qint64> pids;
    for (const QByteArray &word : readFile(path).simplified().split(' '))
        if (!word.isEmpty())
            pids << word.toLongLong();
    return pids;
}

} // namespace

// Each test function with a _data partner runs once per row, and builds a fresh TestEnvironment in
// each run, so files and log lines of one row do not count in the next.
class TestHooksManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Kestrune as a child subreaper, as the application makes itself at launch: what a tree that
    // stops or kills its own supervisor leaves is ended here.
    void initTestCase() { QVERIFY(OrphanReaper::install()); }

    void cleanup()
    {
        // Runs after each test function and row, even when a failed QCOMPARE left the test early.
        // Without it the next test's executor would still call the hooks installed by this one.
        installToolHooks(nullptr);
        Delay::setScale(1.0);
    }

    // Which hooks a pre-tool run of shell_command starts, and what two loads log.
    void loadingAndSelection_data()
    {
        // The setup word says how the file is prepared: "none" writes no file, "0664" writes it
        // group-writable, and the others write it with mode 0600, after which "chown" also gives
        // it to another user.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("ran");
        // Counted over both loads. A refused file gives 2, one ERROR per load, whereas a warning
        // about an unchanged file is expected just once.
        QTest::addColumn<int>("errors");
        QTest::addColumn<QString>("warning"); // the one WARN expected over both loads, or empty

        // Returns the bytes instead of writing them: the rows are built before loadingAndSelection
        // creates the environment whose hooks.json they go into.
        const auto json = [](const QList<QJsonObject> &entries) {
            QJsonArray list;
            for (const QJsonObject &entry : entries)
                list.append(entry);
            return QJsonDocument(QJsonObject {{QStringLiteral("hooks"), list}}).toJson(QJsonDocument::Compact);
        };
        // Each hook appends its own number to the file named by MARKS, so that file shows which
        // hooks ran, how often and in what order.
        const QByteArray oneHook = json({hook("preToolUse", QStringLiteral("echo 1 >> \"$MARKS\""))});
        QTest::newRow("no file") << "none" << QByteArray() << QStringList() << 0 << QString();
        QTest::newRow("foreign owner") << "chown" << oneHook << QStringList() << 2 << QString();
        QTest::newRow("group-writable") << "0664" << oneHook << QStringList() << 2 << QString();
        QTest::newRow("event in other case")
            << "0600" << json({hook("PreToolUse", QStringLiteral("echo 1 >> \"$MARKS\""))}) << QStringList() << 0
            << "entry 1, \"event\" must be preToolUse, postToolUse or sessionStart";
        QTest::newRow("timeout as a string")
            << "0600"
            << json({hook("preToolUse", QStringLiteral("echo 1 >> \"$MARKS\""), {{"timeout", QStringLiteral("5")}})})
            << QStringList() << 0 << "entry 1, \"timeout\" must be a number";
        QTest::newRow("not JSON") << "0600" << QByteArray("{\"hooks\":[") << QStringList() << 0 << "";
        QTest::newRow("no hooks list") << "0600" << QByteArray("{}") << QStringList() << 0 << "\"hooks\" is missing";

        const QString mark = QStringLiteral("echo %1 >> \"$MARKS\"");
        // Hook 1 has no filter and hook 5 names the tool exactly, with null for enabled and
        // timeout and an unknown key, all of which are accepted. Hook 2 differs in case, hook 4 is
        // disabled, 6 and 7 belong to other events and 8 to another tool. Two loads therefore
        // leave 1, 5, 1, 5.
        QTest::newRow("selection") << "0600"
                                   << json({
                                          hook("preToolUse", mark.arg(1)),
                                          hook("preToolUse", mark.arg(2), {{"toolName", "Shell_Command"}}),
                                          hook("preToolUse", mark.arg(3), {{"toolName", ""}}),
                                          hook("preToolUse", mark.arg(4),
                                              {{"toolName", "shell_command"}, {"enabled", false}}),
                                          hook("preToolUse", mark.arg(5),
                                              {{"toolName", "shell_command"}, {"enabled", QJsonValue::Null},
                                                  {"timeout", QJsonValue::Null}, {"unknown", 1}}),
                                          hook("sessionStart", mark.arg(6)),
                                          hook("postToolUse", mark.arg(7)),
                                          hook("preToolUse", mark.arg(8), {{"toolName", "grep"}, {"enabled", true}}),
                                      })
                                   << QStringList {"1", "5", "1", "5"} << 0 << QString();
    }

    void loadingAndSelection()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, ran);
        QFETCH(int, errors);
        QFETCH(QString, warning);
        TestEnvironment env;
        const QString marks = env.root() + QStringLiteral("/marks");
        // The shells inherit the environment of this process, which is how $MARKS in the commands
        // gets its value.
        qputenv("MARKS", QFile::encodeName(marks));
        const QString path = HooksManager::defaultPath();
        if (setup != QLatin1String("none"))
            writeHooksBytes(file, setup == QLatin1String("0664") ? 0664 : 0600);
        if (setup == QLatin1String("chown")) {
            // Giving a file away takes root, so the row is skipped for other users. It also means
            // that the expected message further down can name owner UID 0 as a constant.
            if (::getuid() != 0)
                KESTRUNE_SKIP_FOR_WANT_OF(
                    test::MachineNeed::Root, QStringLiteral("changing a file's owner needs root"));
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }

        HooksManager hooks;
        // One manager serves both runs, so a warning repeated for the same file would show up in
        // the counts below. Hooks that print nothing do not abort, hence nullopt in every row.
        for (int load = 0; load < 2; ++load)
            QCOMPARE(runTask(hooks.runPreToolHooks("shell_command", "{}", {})), std::nullopt);
        QCOMPARE(QString::fromUtf8(readFile(marks)).split(u'\n', Qt::SkipEmptyParts), ran);

        const QStringList log = hookLog();
        const QStringList errorLines = log.filter(QRegularExpression(QStringLiteral("^ERROR ")));
        QCOMPARE(errorLines.size(), errors);
        if (setup == QLatin1String("chown"))
            QCOMPARE(errorLines.first(),
                QStringLiteral("ERROR hooks.json is not owned by the current user — refusing to load hooks. Expected "
                               "owner UID 0. Check ")
                    + path + u'.');
        // The message has to end in a command the user can paste, with the real path of the file.
        if (setup == QLatin1String("0664"))
            QVERIFY2(errorLines.first().endsWith(QStringLiteral("chmod go-w ") + path + u'.'),
                qPrintable(errorLines.first()));

        const QStringList warnings = log.filter(QRegularExpression(QStringLiteral("^WARN ")));
        // Null and empty differ here: a null text expects no warning, while any other text, even
        // an empty one, expects exactly one over both loads.
        QCOMPARE(warnings.size(), warning.isNull() ? 0 : 1);
        if (!warning.isNull())
            QVERIFY2(warnings.first().contains(warning) && warnings.first().endsWith(path + u'.'),
                qPrintable(warnings.first()));

        // A new state of the file is reported again.
        if (!warning.isNull()) {
            // The added newline changes the file but not what is wrong with it. The same warning
            // must then appear once more, which makes 2 in the whole log.
            writeHooksBytes(file + "\n");
            runTask(hooks.runPreToolHooks("shell_command", "{}", {}));
            QCOMPARE(hookLog().filter(QRegularExpression(QStringLiteral("^WARN "))).size(), 2);
        }
        // The file has 8 entries and entry 4 is disabled, which leaves 7. Event and tool name do
        // not matter at loading; they are matched when a run picks its hooks.
        if (setup == QLatin1String("selection"))
            QCOMPARE(hooks.loadHooks().size(), 7); // sessionStart loads, the disabled entry does not
        qunsetenv("MARKS");
    }

    // What the first pre-tool hook prints; a second hook always aborts with "second".
    void preToolOutputs_data()
    {
        // A row expecting "second" shows that the first hook's output was not taken as an abort,
        // so the run went on to the next hook. To count, the whole standard output must be one
        // JSON object, white space around it aside, with abort as the boolean true and reason
        // either absent or a string.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reason");
        QTest::newRow("abort without reason") << printing("{\"abort\":true}") << "Hook aborted execution";
        QTest::newRow("abort with empty reason") << printing("{\"abort\":true,\"reason\":\"\"}") << "";
        QTest::newRow("abort in white space") << printing(" \n{\"abort\": true, \"reason\": \"no\"}\n\n") << "no";
        // The exit status does not weigh in: a valid abort holds even when the shell ends with 1.
        QTest::newRow("abort then exit 1") << printing("{\"abort\":true,\"reason\":\"no\"}") + "; exit 1"
                                           << "no";
        QTest::newRow("abort false") << printing("{\"abort\":false,\"reason\":\"no\"}") << "second";
        QTest::newRow("abort as a string") << printing("{\"abort\":\"true\",\"reason\":\"no\"}") << "second";
        // A reason that is not a string voids the whole answer, including its valid abort, instead
        // of falling back to the default reason.
        QTest::newRow("reason of the wrong type") << printing("{\"abort\":true,\"reason\":5}") << "second";
        QTest::newRow("modifiedResult only") << printing("{\"modifiedResult\":\"x\"}") << "second";
        QTest::newRow("text after the object") << printing("{\"abort\":true} ok") << "second";
        QTest::newRow("two objects") << printing("{\"abort\":true}{\"abort\":true}") << "second";
        QTest::newRow("a list") << printing("[{\"abort\":true}]") << "second";
        QTest::newRow("standard error only") << printing("{\"abort\":true}") + " >&2"
                                             << "second";
        QTest::newRow("nothing") << QStringLiteral("true") << "second";
    }

    void preToolOutputs()
    {
        QFETCH(QString, command);
        QFETCH(QString, reason);
        TestEnvironment env;
        writeHooks({hook("preToolUse", command, {{"toolName", "grep"}}),
            hook("preToolUse", printing("{\"abort\":true,\"reason\":\"second\"}"))});
        // The temporary manager lives until the end of the full expression, so it outlasts the
        // coroutine that runTask drives to its end. A task kept in a variable needs a named
        // manager instead.
        QCOMPARE(runTask(HooksManager().runPreToolHooks("grep", "{}", {})), std::optional<QString>(reason));
        // Output that is no valid answer is passed over silently: none of the rows may leave a log
        // line.
        QCOMPARE(hookLog(), QStringList());
    }

    // Hooks copying their standard input show the exact record, pre and post.
    void hooksReadTheExactInput()
    {
        TestEnvironment env;
        const QString pre = env.root() + QStringLiteral("/pre");
        const QString post = env.root() + QStringLiteral("/post");
        writeHooks({hook("preToolUse", QStringLiteral("cat > ") + shellQuoted(pre)),
            hook("postToolUse", QStringLiteral("cat > ") + shellQuoted(post))});
        // The text is {"command":"ls \"é\""}. Its own escaped quotes get escaped again in the
        // record, and the é shows that the input is sent as UTF-8.
        const QString input = QStringLiteral("{\"command\":\"ls \\\"é\\\"\"}");

        HooksManager hooks;
        QCOMPARE(runTask(hooks.runPreToolHooks("shell_command", input, {})), std::nullopt);
        // The post hook prints nothing, so the tool's result has to come back unchanged, with its
        // final newline.
        QCOMPARE(runTask(hooks.runPostToolHooks("shell_command", input, "out\n", true, {})), QStringLiteral("out\n"));
        // The tool input travels as a string holding JSON text, not as a nested object, so the
        // hook sees it just as the tool would get it. The keys stand in alphabetical order, as
        // QJsonObject keeps them, and no newline follows the record.
        QCOMPARE(QString::fromUtf8(readFile(pre)),
            QStringLiteral("{\"event\":\"preToolUse\",\"toolInput\":\"{\\\"command\\\":\\\"ls \\\\\\\"é\\\\\\\"\\\"}\","
                           "\"toolName\":\"shell_command\"}"));
        QCOMPARE(QString::fromUtf8(readFile(post)),
            QStringLiteral("{\"event\":\"postToolUse\",\"isError\":true,\"toolInput\":\"{\\\"command\\\":\\\"ls "
                           "\\\\\\\"é\\\\\\\"\\\"}\",\"toolName\":\"shell_command\",\"toolResult\":\"out\\n\"}"));
    }

    void postToolReplacements()
    {
        TestEnvironment env;
        const QString first = env.root() + QStringLiteral("/first");
        const QString second = env.root() + QStringLiteral("/second");
        // The command holds a token: no log line may show it.
        writeHooks({
            hook("postToolUse",
                QStringLiteral("TOKEN=s3cr3t; cat > ") + shellQuoted(first) + u';'
                    + printing("{\"modifiedResult\":\"first replacement\"}")),
            hook("postToolUse",
                QStringLiteral("cat > ") + shellQuoted(second) + u';' + printing("{\"modifiedResult\":\"2nd\"}"),
                {{"toolName", "grep"}}),
            hook("postToolUse", printing("{\"modifiedResult\":\"2nd\"}")), // unchanged: nothing logged
            hook("postToolUse", printing("{\"abort\":true}")), // ignored after a tool
        });
        // Lengths in the log count characters as a reader sees them. In UTF-16 units, as
        // QString::size counts, this text has 16: 3 for "ok ", 4 for the thumb with its skin tone,
        // 1 space and 8 for the joined family.
        const QString original = QStringLiteral("ok 👍🏽 👨‍👩‍👧"); // 6 characters

        QCOMPARE(runTask(HooksManager().runPostToolHooks("grep", "{}", original, false, {})), QStringLiteral("2nd"));
        // Both hooks read the same record, holding the tool's original result. A later hook is not
        // shown the replacement made by an earlier one, although its own answer overrides it.
        QCOMPARE(readFile(first), readFile(second));
        QCOMPARE(QJsonDocument::fromJson(readFile(first)).object().value("toolResult").toString(), original);
        // The original length is that of the text just before the hook: 6 at first, then 17 for
        // "first replacement". Comparing the whole list also proves that the third and fourth
        // hook, and the token in the first command, left no trace.
        QCOMPARE(hookLog(),
            (QStringList {
                "WARN Post-tool hook modified result for 'grep' (hook 1, tool filter any). Original length: 6, new "
                "length: 17.",
                "WARN Post-tool hook modified result for 'grep' (hook 2, tool filter 'grep'). Original length: 17, new "
                "length: 3.",
            }));

        writeHooks({hook("postToolUse", printing("{\"modifiedResult\":\"\"}"))});
        QCOMPARE(runTask(HooksManager().runPostToolHooks("grep", "{}", "text", false, {})), QString(""));
    }

    void shellRuns_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("inputBytes");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<ShellStatus>("status");
        QTest::addColumn<QByteArray>("output"); // "*N": N bytes of any content
        // More than a Linux pipe holds by default, sent to a shell that exits without reading. The
        // failing write must neither block the run nor turn it into an error.
        QTest::newRow("1 MiB in, none read") << "true" << (1 << 20) << 10.0 << ShellStatus::Finished << QByteArray();
        // wc prints its count at end of file, so this row also needs the input to be closed once
        // it is written.
        QTest::newRow("1 MiB in, all read")
            << "wc -c" << (1 << 20) << 10.0 << ShellStatus::Finished << QByteArray("1048576\n");
        QTest::newRow("1 MiB printed") << "head -c 1048576 /dev/zero" << 0 << 10.0 << ShellStatus::Finished
                                       << QByteArray("*1048576");
        // The output cap lies somewhere between this row's 9000000 bytes and the 1048576 of the
        // row before. Going past it drops the output as a whole, yet the run still counts as
        // finished.
        QTest::newRow("past the cap, no answer")
            << "head -c 9000000 /dev/zero; echo '{}'" << 0 << 10.0 << ShellStatus::Finished << QByteArray();
        QTest::newRow("past a 0.2 s time-out") << "sleep 5" << 0 << 0.2 << ShellStatus::Failed << QByteArray();
        // Zero and negative values act as a time-out that has already run out; they do not mean
        // "no limit".
        QTest::newRow("zero time-out") << "echo ran" << 0 << 0.0 << ShellStatus::Failed << QByteArray();
        QTest::newRow("negative time-out") << "echo ran" << 0 << -1.0 << ShellStatus::Failed << QByteArray();
        // Far too large for an integer count of milliseconds: it must not overflow into a time-out
        // that fires at once.
        QTest::newRow("huge time-out") << "echo ran" << 0 << 1e300 << ShellStatus::Finished << QByteArray("ran\n");
        // A non-zero exit status is still a finished run, and what was printed before it is kept.
        QTest::newRow("environment and exit status")
            << "echo $HOOK_PROBE; exit 3" << 0 << 10.0 << ShellStatus::Finished << QByteArray("inherited\n");
    }

    void shellRuns()
    {
        QFETCH(QString, command);
        QFETCH(int, inputBytes);
        QFETCH(double, timeout);
        QFETCH(ShellStatus, status);
        QFETCH(QByteArray, output);
        TestEnvironment env;
        qputenv("HOOK_PROBE", "inherited");
        const HooksManager::ShellRun run
            = runTask(HooksManager::executeShellHook(command, QByteArray(inputBytes, 'x'), timeout), 8000);
        qunsetenv("HOOK_PROBE");
        QCOMPARE(run.status, status);
        if (output.startsWith('*'))
            QCOMPARE(run.output.size(), output.mid(1).toLongLong());
        else
            QCOMPARE(run.output, output);
        // QString::number writes the value in its shortest form, so the rows expect 0.2, 0 and -1
        // in the message.
        if (status == ShellStatus::Failed)
            QCOMPARE(run.error, QStringLiteral("Hook timed out after ") + QString::number(timeout) + " seconds");
    }

    // A hook ignoring SIGTERM, with a background child and a daemon that left its group, is
    // killed with them; the next hook runs.
    void timedOutHookIsKilledWithItsChildrenAndSkipped()
    {
        TestEnvironment env;
        const QString pids = env.root() + QStringLiteral("/pids");
        // A fresh marker for each run keeps daemons of another test run out of the searches below.
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Runs on early returns too, so a failed check does not leave daemons behind that ignore
        // SIGTERM.
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : ChildProcessProbe::stubbornDaemons(marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        // Ignoring a signal is inherited by child processes, so the background sleep is deaf to
        // SIGTERM as well. The text after printGroup extends its echo, which writes the group and
        // then the pid of the sleep into one file, and wait keeps the shell running past its 0.3
        // s.
        writeHooks({hook("preToolUse",
                        ChildProcessProbe::stubbornDaemonCommand(marker) + QStringLiteral("; trap '' TERM; sleep 30 & ")
                            + printGroup + QStringLiteral(" $! > ") + shellQuoted(pids) + QStringLiteral("; wait"),
                        {{"timeout", 0.3}}),
            hook("preToolUse", printing("{\"abort\":true,\"reason\":\"next ran\"}"))});
        HooksManager hooks;
        // The task starts to run here, before anything waits for it, so the manager has to stay
        // alive until the task has ended.
        QCoro::Task<std::optional<QString>> abort = hooks.runPreToolHooks("grep", "{}", {});
        // The shell is started; its 0.3 s cannot run out while the loop is held.
        QVERIFY2(waitHoldingTimers([&] { return pidsIn(pids).size() == 2; }), "the hook's shell did not start");
        QCOMPARE(runTask(std::move(abort)), std::optional<QString>("next ran"));
        const QList<qint64> started = pidsIn(pids);
        QCOMPARE(started.size(), 2);
        // The first number is the shell's process group and the last the pid of the background
        // sleep. Neither check waits: the processes must be gone by the time the run returns.
        QVERIFY(!ChildProcessProbe::groupIsAlive(started.first()));
        QVERIFY(!ChildProcessProbe::isAlive(started.last()));
        QCOMPARE(ChildProcessProbe::stubbornDaemons(marker), QList<qint64>());
        // A hook that times out is logged and passed over, and does not abort the tool by itself.
        QCOMPARE(hookLog(), QStringList {"WARN Pre-tool hook failed: Hook timed out after 0.3 seconds"});
    }

    // A hook that starts a daemon out of its group, deaf to SIGTERM, and then stops or kills its
    // own supervisor: the daemon is gone when the time-out, Stop or the hook's end returns.
    void aHookThatStopsOrKillsItsSupervisorEndsWithIt_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<ShellStatus>("status");
        // The shell's parent is the supervisor. Neither SIGSTOP nor SIGKILL can be caught or
        // ignored, so the supervisor gets no chance to clean up first. The sleep of 30 s outlasts
        // the 1 s time-out, so the shell does not end by itself before it.
        QTest::newRow("STOP, time-out") << "kill -STOP $PPID; sleep 30" << false << ShellStatus::Failed;
        QTest::newRow("STOP, Stop") << "kill -STOP $PPID; sleep 30" << true << ShellStatus::Cancelled;
        QTest::newRow("KILL") << "kill -KILL $PPID; sleep 30" << false << ShellStatus::Finished;
    }
    void aHookThatStopsOrKillsItsSupervisorEndsWithIt()
    {
        QFETCH(QString, attack);
        QFETCH(bool, stop);
        QFETCH(ShellStatus, status);
        TestEnvironment env;
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto leftovers = qScopeGuard([&] {
            for (qint64 pid : ChildProcessProbe::stubbornDaemons(marker))
                ::kill(pid_t(pid), SIGKILL);
        });
        CancellationToken cancel;
        QTimer poll;
        // Cancelling too early would end the hook before its daemon exists, so the timer looks for
        // the daemon every 20 ms. It stops itself at the first find, so the cancel is scheduled
        // once. The lambda cancels a copy of the token, which relies on copies sharing one state.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (ChildProcessProbe::stubbornDaemons(marker).isEmpty())
                return;
            poll.stop();
            QTimer::singleShot(300, [cancel] { cancel.cancel(); }); // once the attack is done
        });
        if (stop)
            poll.start(20);
        const QString command = ChildProcessProbe::stubbornDaemonCommand(marker) + QStringLiteral("; ") + attack;
        // The Stop row gets 60 s so that the cancel, not the time-out, ends the run; the other
        // rows get 1 s.
        const HooksManager::ShellRun run
            = runTask(HooksManager::executeShellHook(command, {}, stop ? 60 : 1, cancel), 20000);
        QCOMPARE(run.status, status);
        QCOMPARE(ChildProcessProbe::stubbornDaemons(marker), QList<qint64>());
    }

    void throughTheExecutor()
    {
        TestEnvironment env;
        // The executor is not handed the manager; it finds the hooks installed for the process.
        // The file can be rewritten between calls because the same manager picks up its new
        // content.
        installToolHooks(std::make_shared<HooksManager>());
        const QString postMark = env.root() + QStringLiteral("/post-ran");
        auto tool = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("found"));
        auto failing = ScriptedTool::failing(QStringLiteral("file_read"), QStringLiteral("no such file"));
        const ToolExecutor executor(ToolRegistry({tool, failing}));

        // An abort: neither the tool nor a post-tool hook runs.
        writeHooks({hook("preToolUse", printing("{\"abort\":true,\"reason\":\"not today\"}"), {{"toolName", "grep"}}),
            hook("postToolUse", QStringLiteral("touch ") + shellQuoted(postMark))});
        QCOMPARE(
            runTask(executor.execute("grep", "t1", "{}", 60)), (ToolResult {"t1", "Aborted by hook: not today", true}));
        QCOMPARE(tool->callCount(), 0);
        QVERIFY(!QFile::exists(postMark));

        // A replacement keeps the error flag.
        writeHooks({hook("postToolUse", printing("{\"modifiedResult\":\"patched\"}"), {{"toolName", "file_read"}})});
        // The tool failed with "no such file". The hook replaces that text, but the result still
        // counts as an error.
        QCOMPARE(runTask(executor.execute("file_read", "t2", "{}", 60)), (ToolResult {"t2", "patched", true}));
        // The filter names file_read, so the result of grep passes through untouched.
        QCOMPARE(runTask(executor.execute("grep", "t3", "{}", 60)), (ToolResult {"t3", "found", false}));
    }

    void postToolHookPastTheToolTimeoutIsKilled()
    {
        TestEnvironment env;
        installToolHooks(std::make_shared<HooksManager>());
        const QString pid = env.root() + QStringLiteral("/pid");
        // The hook allows itself 60 s, far more than the 1 s given to the tool call below, so the
        // limit of the call has to end it.
        writeHooks({hook("postToolUse",
            printGroup + QStringLiteral(" > ") + shellQuoted(pid) + QStringLiteral("; sleep 30; ")
                + printing("{\"modifiedResult\":\"late\"}"),
            {{"timeout", 60}})});
        auto tool = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("found"));
        const ToolExecutor executor(ToolRegistry({tool}));

        // The time limit covers the post-tool hook as well as the tool. The tool had already
        // answered "found", but the call reports the time-out instead.
        QCOMPARE(runTask(executor.execute("grep", "t", "{}", 1)),
            (ToolResult {"t", "Tool execution timed out after 1 seconds.", true}));
        const QList<qint64> started = pidsIn(pid);
        QCOMPARE(started.size(), 1);
        // The call may return before the hook is dead, so this check waits for the group to go,
        // unlike the tests that read the state at once.
        QVERIFY(waitUntil([&] { return !ChildProcessProbe::groupIsAlive(started.first()); }));
    }

    void stopDuringAPreToolHookEndsTheCall()
    {
        TestEnvironment env;
        installToolHooks(std::make_shared<HooksManager>());
        const QString pids = env.root() + QStringLiteral("/pids");
        writeHooks({hook("preToolUse",
            QStringLiteral("sleep 30 & ") + printGroup + QStringLiteral(" $! > ") + shellQuoted(pids)
                + QStringLiteral("; wait"))});
        auto tool = ScriptedTool::returning(QStringLiteral("grep"), QStringLiteral("found"));
        const ToolExecutor executor(ToolRegistry({tool}));

        CancellationToken stop;
        QCoro::Task<ToolResult> call = executor.execute("grep", "t", "{}", 60, stop);
        // Both numbers are in the file once the shell and its background child are running, so the
        // stop is sure to reach a hook in progress, not one yet to start.
        QVERIFY(waitUntil([&] { return pidsIn(pids).size() == 2; }));
        stop.cancel();
        QCOMPARE(runTask(std::move(call)), (ToolResult {"t", "Tool execution cancelled.", true}));
        QCOMPARE(tool->callCount(), 0);
        const QList<qint64> started = pidsIn(pids);
        // The cancelled call must not return before the hook's shell and its child are dead, hence
        // no waiting here.
        QVERIFY(!ChildProcessProbe::groupIsAlive(started.first()));
        QVERIFY(!ChildProcessProbe::isAlive(started.last()));
    }

    // The application killed with SIGKILL: a hook that has ended but left a job behind, and one
    // still running, each with a child that ignores SIGTERM, end with it.
    void killedApplicationTakesItsHooksAlong()
    {
        TestEnvironment env;
        const QString started = env.root() + QStringLiteral("/started");
        // The ignored SIGTERM survives exec, so the sleep that replaces the subshell cannot be
        // ended by it.
        const QString job = QStringLiteral("(trap '' TERM; exec sleep 300) & ");
        // Hooks run one after the other, so once the second has touched its file, the first has
        // ended and left its job behind. The 600 s keep the second hook's time-out from ending it
        // before the kill does.
        writeHooks({hook("preToolUse", job + QStringLiteral("echo '{}'")),
            hook("preToolUse", job + QStringLiteral("touch ") + shellQuoted(started) + QStringLiteral("; sleep 300"),
                {{"timeout", 600}})});
        // The process to be killed must be another one, because this one has to survive to count
        // what is left.
        QProcess helper;
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ParentHelper::start(helper, QStringLiteral("run-hooks"), marker);
        const auto leftovers = qScopeGuard([&] { ParentHelper::killMarked(marker); });
        QVERIFY(waitUntil([&] { return QFile::exists(started); }, 30000));
        // Counting before the kill guards against an empty proof: if the search found no processes
        // at all, the check for survivors would pass without showing anything.
        const qsizetype running = ChildProcessProbe::processesWith(ParentHelper::markerName, marker).size();
        // At least the helper, the job of the ended hook, and the job and the last command of
        // the running one.
        QVERIFY2(running >= 4, qPrintable(QString::number(running)));
        const QList<qint64> survivors = ParentHelper::killAndCollectSurvivors(helper, marker);
        QVERIFY2(
            survivors.isEmpty(), qPrintable(QString::number(survivors.size()) + QStringLiteral(" processes left")));
    }

    // The README's example, pasted as it stands, stops a run's rm -rf.
    void readmeGuardStopsRmRf()
    {
        TestEnvironment env;
        installToolHooks(std::make_shared<HooksManager>());
        const QString readme = QString::fromUtf8(readFile(QStringLiteral(KESTRUNE_SOURCE_DIR "/README.md")));
        // Takes the text from the Hooks heading to the next heading of the same level, then the
        // first json block in it. If either is missing the result is empty, which the check below
        // reports.
        const QString section = readme.section(QStringLiteral("## Hooks\n"), 1).section(QStringLiteral("\n## "), 0, 0);
        const QString example = section.section(QStringLiteral("```json\n"), 1).section(QStringLiteral("```"), 0, 0);
        QVERIFY(!example.isEmpty());
        writeHooksBytes(example.toUtf8());

        auto shell = ScriptedTool::returning(QStringLiteral("shell_command"), QStringLiteral("deleted"));
        // The scripted replies ask for rm -rf first, then for ls, and then end the run with text.
        // The tool only returns a fixed answer, so nothing is deleted.
        AgentRunFixture run({shell},
            {ScriptedReply::toolUse("shell_command", "{\"command\":\"rm -rf ~/project\"}", "u1"),
                ScriptedReply::toolUse("shell_command", "{\"command\":\"ls\"}", "u2"), ScriptedReply::text("ok")});
        EventCollector &events = run.start(QStringLiteral("Clean up"), true);
        QVERIFY(events.waitForEnd());
        const QList<AgentEvent> results = events.ofKind(AgentEvent::Kind::ToolResult);
        QCOMPARE(results.size(), 2);
        // The reason comes from the README's example itself, so rewording it there means changing
        // this line too.
        QCOMPARE(results[0].content, QStringLiteral("Aborted by hook: rm -rf is blocked by my hook"));
        QCOMPARE(results[1].content, QStringLiteral("deleted"));
        // The one call is the ls; its fixed answer "deleted" is the second result above.
        QCOMPARE(shell->callCount(), 1);
    }

    void ensureHooksFileWritesTheEmptyListOnce()
    {
        TestEnvironment env;
        const QString path = HooksManager::defaultPath();
        HooksManager::ensureHooksFile();
        QCOMPARE(readFile(path), QByteArray("{\"hooks\":[]}"));
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The new file must pass the loader's own check, which refuses one that the group can
        // write.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(HooksManager().loadHooks().isEmpty());
        writeHooks({hook("preToolUse", QStringLiteral("true"))});
        // An existing file is left as it is: the entry just written must still load afterwards.
        HooksManager::ensureHooksFile();
        QCOMPARE(HooksManager().loadHooks().size(), 1);
        QCOMPARE(hookLog(), QStringList());
    }
};

// The helper: runs the pre-tool hooks of the test's hooks.json (found under the test's data
// folder), the second of which does not end, and waits to be killed.
static int runHooks()
{
    // Declared before the task, so that it is destroyed after it; the running coroutine uses this
    // manager.
    HooksManager hooks;
    QCoro::Task<std::optional<QString>> run = hooks.runPreToolHooks(QStringLiteral("grep"), QStringLiteral("{}"), {});
    // The hooks make progress through the event loop, so it has to run for the second one to
    // start. Nothing here ends the loop: the process stays until it is killed.
    return QCoreApplication::exec();
}

KESTRUNE_TEST_MAIN_WITH_HELPER(TestHooksManager, runHooks)
#include "tst_HooksManager.moc"
