#include "core/AutonomyLevel.h"
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace kestrune;

namespace {
QString shell(const QString &command)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact));
}
} // namespace

class TestAutonomyLevel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void approvalRule_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("input"); // "<none>" for an absent input
        QTest::addColumn<bool>("approval");

        QTest::newRow("ask: file_read") << 0 << "file_read" << "{}" << true;
        QTest::newRow("fullAuto: rm -rf") << 2 << "shell_command" << shell("rm -rf /tmp/x") << false;
        QTest::newRow("yolo: rm -rf") << 3 << "shell_command" << shell("rm -rf /tmp/x") << false;
        QTest::newRow("smart: memory_write") << 1 << "memory_write" << "{}" << false;
        QTest::newRow("smart: web_fetch") << 1 << "web_fetch" << "{}" << false;
        QTest::newRow("smart: File_read case") << 1 << "File_read" << "{}" << true;
        QTest::newRow("smart: file_write") << 1 << "file_write" << "{}" << true;
        QTest::newRow("smart: browser") << 1 << "browser" << "{}" << true;
        QTest::newRow("smart: mcp tool") << 1 << "mcp_server_tool" << "{}" << true;
        QTest::newRow("smart: shell no input") << 1 << "shell_command" << "<none>" << true;

        // The safe-shell test at smart.
        QTest::newRow("git log trimmed") << 1 << "shell_command" << shell("  git log -5  ") << false;
        QTest::newRow("ls") << 1 << "shell_command" << shell("ls") << false;
        QTest::newRow("ls tab arg") << 1 << "shell_command" << shell("ls\t-la") << false;
        QTest::newRow("LS upper") << 1 << "shell_command" << shell("LS") << true;
        QTest::newRow("lsof") << 1 << "shell_command" << shell("lsof") << true;
        QTest::newRow("git status --short") << 1 << "shell_command" << shell("git status --short") << false;
        QTest::newRow("pipe") << 1 << "shell_command" << shell("ls | wc -l") << true;
        QTest::newRow("substitution") << 1 << "shell_command" << shell("echo $(whoami)") << true;
        QTest::newRow("redirection") << 1 << "shell_command" << shell("cat a > b") << true;
        QTest::newRow("append") << 1 << "shell_command" << shell("echo a >> b") << true;
        QTest::newRow("and") << 1 << "shell_command" << shell("ls && rm x") << true;
        QTest::newRow("semicolon") << 1 << "shell_command" << shell("ls; rm x") << true;
        QTest::newRow("backtick") << 1 << "shell_command" << shell("echo `id`") << true;
        QTest::newRow("wrong key") << 1 << "shell_command" << "{\"cmd\":\"ls\"}" << true;
        QTest::newRow("not JSON") << 1 << "shell_command" << "ls" << true;
        QTest::newRow("non-text command") << 1 << "shell_command" << "{\"command\":5}" << true;
        QTest::newRow("osascript entry") << 1 << "shell_command"
                                         << shell("osascript -e 'tell application \"System Events\" to get name of every process'")
                                         << false;

        // Hardened rows.
        QTest::newRow("line feed") << 1 << "shell_command" << shell("ls\nrm -rf x") << true;
        QTest::newRow("carriage return") << 1 << "shell_command" << shell("ls\rrm -rf x") << true;
        QTest::newRow("background &") << 1 << "shell_command" << shell("ls & rm x") << true;
        QTest::newRow("subshell (") << 1 << "shell_command" << shell("ls (x)") << true;
        QTest::newRow("brace") << 1 << "shell_command" << shell("echo {a,b}") << true;
        QTest::newRow("dollar variable") << 1 << "shell_command" << shell("echo $HOME") << true;
        QTest::newRow("backslash") << 1 << "shell_command" << shell("echo a\\nb") << true;
        QTest::newRow("input redirection") << 1 << "shell_command" << shell("cat < /etc/passwd") << true;
        QTest::newRow("env alone") << 1 << "shell_command" << shell("env") << false;
        QTest::newRow("env runs a program") << 1 << "shell_command" << shell("env rm -rf x") << true;
        QTest::newRow("printenv with arg") << 1 << "shell_command" << shell("printenv PATH") << true;
        QTest::newRow("hostname alone") << 1 << "shell_command" << shell("hostname") << false;
        QTest::newRow("hostname sets") << 1 << "shell_command" << shell("hostname evil") << true;
        QTest::newRow("date format") << 1 << "shell_command" << shell("date +%Y") << false;
        QTest::newRow("date -s") << 1 << "shell_command" << shell("date -s 2020-01-01") << true;
        QTest::newRow("date --set") << 1 << "shell_command" << shell("date --set=2020-01-01") << true;
        QTest::newRow("sysctl read") << 1 << "shell_command" << shell("sysctl kernel.hostname") << false;
        QTest::newRow("sysctl -w") << 1 << "shell_command" << shell("sysctl -w kernel.x=1") << true;
        QTest::newRow("sysctl --write") << 1 << "shell_command" << shell("sysctl --write kernel.x=1") << true;
        QTest::newRow("sysctl -p") << 1 << "shell_command" << shell("sysctl -p") << true;
        QTest::newRow("sysctl --load") << 1 << "shell_command" << shell("sysctl --load /etc/x") << true;
        QTest::newRow("sysctl --system") << 1 << "shell_command" << shell("sysctl --system") << true;
        QTest::newRow("git log --output") << 1 << "shell_command" << shell("git log --output=/tmp/x") << true;
        QTest::newRow("git branch -d") << 1 << "shell_command" << shell("git branch -d old") << true;
        QTest::newRow("git branch -D") << 1 << "shell_command" << shell("git branch -D old") << true;
        QTest::newRow("git branch -m") << 1 << "shell_command" << shell("git branch -m a b") << true;
        QTest::newRow("git branch -M") << 1 << "shell_command" << shell("git branch -M a b") << true;
        QTest::newRow("git tag --delete") << 1 << "shell_command" << shell("git tag --delete v1") << true;
        QTest::newRow("git branch list") << 1 << "shell_command" << shell("git branch -a") << false;
        QTest::newRow("git remote add") << 1 << "shell_command" << shell("git remote add o u") << true;
        QTest::newRow("git remote remove") << 1 << "shell_command" << shell("git remote remove o") << true;
        QTest::newRow("git remote rename") << 1 << "shell_command" << shell("git remote rename a b") << true;
        QTest::newRow("git remote set-url") << 1 << "shell_command" << shell("git remote set-url o u") << true;
        QTest::newRow("git remote prune") << 1 << "shell_command" << shell("git remote prune o") << true;
        QTest::newRow("git remote -v") << 1 << "shell_command" << shell("git remote -v") << false;
        QTest::newRow("git stash list drop") << 1 << "shell_command" << shell("git stash list drop") << true;
        QTest::newRow("git stash list pop") << 1 << "shell_command" << shell("git stash list pop") << true;
        QTest::newRow("git stash list apply") << 1 << "shell_command" << shell("git stash list apply") << true;
        QTest::newRow("git stash list clear") << 1 << "shell_command" << shell("git stash list clear") << true;
        QTest::newRow("git tag push") << 1 << "shell_command" << shell("git tag push") << true;
    }
    void approvalRule()
    {
        QFETCH(int, level);
        QFETCH(QString, tool);
        QFETCH(QString, input);
        QFETCH(bool, approval);
        const std::optional<QString> given = input == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(input);
        QCOMPARE(Autonomy::requiresApproval(*Autonomy::fromRaw(level), tool, given), approval);
    }

    void levelFromSettings()
    {
        test::TestEnvironment env;
        auto &settings = UserSettings::instance();
        QCOMPARE(Autonomy::current(), AutonomyLevel::AskAlways); // missing reads as 0
        settings.setValue(QStringLiteral("autonomyLevel"), 2);
        QCOMPARE(Autonomy::current(), AutonomyLevel::FullAuto);
        settings.setValue(QStringLiteral("autonomyLevel"), 7);
        QCOMPARE(Autonomy::current(), AutonomyLevel::Smart);
        settings.setValue(QStringLiteral("autonomyLevel"), -1);
        QCOMPARE(Autonomy::current(), AutonomyLevel::Smart);
        QVERIFY(!Autonomy::fromRaw(4).has_value());
        QCOMPARE(Autonomy::name(AutonomyLevel::FullAuto), QStringLiteral("fullAuto"));
        QCOMPARE(Autonomy::safeShellCommands().size(), 46);
    }
};

QTEST_GUILESS_MAIN(TestAutonomyLevel)
#include "tst_AutonomyLevel.moc"
