#include "agent/PendingHumanAction.h"
#include "agent/SystemPromptBuilder.h"
#include "automation/AutomationWiring.h"
#include "automation/Playbooks.h"
#include "automation/SelfHealEngine.h"
#include "core/DiagnosticLogSecrets.h"
#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"
#include "persistence/MemoryStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace kestrune;

namespace {

const QString kToolGuidancePrefix = QStringLiteral("Use tools proactively. Prefer web_fetch for static/API content");
const QString kDaemonMissing
    = QStringLiteral("Browser daemon may not be running. If browser tool fails, start it from Settings > Browser.");
const QString kDaemonActive = QStringLiteral("Browser daemon should be active. The browser tool is available.");

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void setting(const QString &key, const QVariant &value)
{
    UserSettings::instance().setValue(key, value);
}

MemoryEntry memory(int day, const QString &title, MemoryType type = MemoryType::Project)
{
    const QDateTime when(QDate(2025, 3, day), QTime(0, 0), Qt::UTC);
    return MemoryEntry {QUuid::createUuid(), type, title, QStringLiteral("Content of ") + title, when, when};
}

void storePendingAction()
{
    QJsonObject record {{QStringLiteral("taskDescription"), QStringLiteral("Renew the domain")},
        {QStringLiteral("completedSteps"), QJsonArray {QStringLiteral("Logged in")}},
        {QStringLiteral("blockerDescription"), QStringLiteral("Needs the card code")},
        {QStringLiteral("remainingSteps"), QJsonArray()},
        {QStringLiteral("sessionId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("savedAt"), 757382400.0}};
    setting(QLatin1String(PendingHumanAction::settingsKey), QJsonDocument(record).toJson());
}

// The prompt's sections: split at the empty lines that join them. Only usable where no section
// holds an empty line of its own.
QStringList topLevelParts(const QString &prompt)
{
    return prompt.split(QStringLiteral("\n\n"));
}

SkillDefinition skill(const QString &name, const QString &description)
{
    SkillDefinition definition;
    definition.id = name;
    definition.name = name;
    definition.description = description;
    definition.body = QStringLiteral("Body of ") + name;
    return definition;
}

QStringList namesOf(const QList<SkillDefinition> &skills)
{
    QStringList names;
    for (const SkillDefinition &s : skills)
        names.append(s.name);
    return names;
}

} // namespace

class TestSystemPromptBuilder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { wireAutomationIntoAgent(); }
    void cleanup() { SelfHealEngine::setLastHealthPromptSection(std::nullopt); }

    void overrideWinsWhenNotEmpty()
    {
        test::TestEnvironment env;
        QCOMPARE(buildSystemPrompt(QStringLiteral("You diagnose Kestrune."), QStringLiteral("hi")),
            QStringLiteral("You diagnose Kestrune."));
        QVERIFY(buildSystemPrompt(QString(), std::nullopt).startsWith(Playbooks::agentPlaybook().body));
    }

    // With no source holding anything: the agent playbook, tool guidance and the daemon line.
    void minimalPrompt()
    {
        test::TestEnvironment env;
        const QString prompt = buildSystemPrompt();
        const QString playbook = Playbooks::agentPlaybook().body + QStringLiteral("\n\n");
        QVERIFY(prompt.startsWith(playbook));
        const QStringList parts = topLevelParts(prompt.mid(playbook.size()));
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts[0].startsWith(kToolGuidancePrefix));
        QVERIFY(parts[0].endsWith(QStringLiteral("Use memory_write to persist useful context across conversations.")));
        QCOMPARE(parts[1], kDaemonMissing);

        // Only the file the daemon writes counts, not a log of another name.
        writeFile(env.home() + QStringLiteral("/.quillet/logs/daemon.log"), "x");
        QCOMPARE(topLevelParts(buildSystemPrompt()).last(), kDaemonMissing);
        writeFile(browserDaemonLogPath(), "started\n");
        QCOMPARE(browserDaemonLogPath(), env.home() + QStringLiteral("/.quillet/logs/kestrune-daemon.log"));
        QCOMPARE(topLevelParts(buildSystemPrompt()).last(), kDaemonActive);
    }

    void sectionsInOrder_data()
    {
        QTest::addColumn<QVariant>("level"); // invalid: no setting
        QTest::addColumn<QString>("autonomyStart"); // empty: no autonomy section

        QTest::newRow("absent") << QVariant() << QString();
        QTest::newRow("askAlways") << QVariant(0) << QString();
        QTest::newRow("smart") << QVariant(1) << QStringLiteral("Read-only operations (reading files");
        QTest::newRow("fullAuto") << QVariant(2) << QStringLiteral("The user has granted you full autonomy.");
        QTest::newRow("yolo") << QVariant(3) << QStringLiteral("YOLO MODE. No guardrails.");
        QTest::newRow("out of range") << QVariant(7) << QStringLiteral("Read-only operations (reading files");
    }

    void sectionsInOrder()
    {
        QFETCH(QVariant, level);
        QFETCH(QString, autonomyStart);
        test::TestEnvironment env;

        writeFile(env.home() + QStringLiteral("/.kestrune/AGENT.md"), "\n  Prefer British spelling.\n\n");
        const QString project = env.root() + QStringLiteral("/project");
        writeFile(project + QStringLiteral("/AGENT.local.md"), "Run tests with ctest.");
        setting(QStringLiteral("agentInstructionsProjectDir"), project);

        const QString granted = env.root() + QStringLiteral("/granted");
        QDir().mkpath(granted);
        const QString grantedFile = env.root() + QStringLiteral("/notes.txt");
        writeFile(grantedFile, "n");
        setting(QStringLiteral("grantedFolderPaths"),
            QStringList {granted, env.root() + QStringLiteral("/gone"), grantedFile});

        for (int day = 1; day <= 7; ++day)
            QVERIFY(MemoryStore::save(memory(day, QStringLiteral("M%1").arg(day))));
        storePendingAction();
        setting(QStringLiteral("selectedProvider"), QStringLiteral("openai"));
        if (level.isValid())
            setting(QStringLiteral("autonomyLevel"), level);
        DiagnosticLogger::error(QStringLiteral("Test"), QStringLiteral("Disk is full"));
        DiagnosticLogger::flush();
        SelfHealEngine::setLastHealthPromptSection(QStringLiteral("All nine checks passed."));

        QString memories = QStringLiteral("## Your Memory\n\n");
        for (int day = 7; day >= 3; --day)
            memories += QStringLiteral("### M%1 [project]\nContent of M%1\n\n").arg(day);
        const std::optional<PendingHumanAction> pending = PendingHumanAction::load();
        QVERIFY(pending);

        QStringList expected {
            Playbooks::agentPlaybook().body,
            QStringLiteral("## Instructions (global)\n\nPrefer British spelling.\n\n"
                           "## Instructions (local)\n\nRun tests with ctest."),
            QStringLiteral("## Working Directories\n\nThe user has granted you direct access to the following "
                           "folders. These are your primary working context \u2014 read files, explore structure, "
                           "make changes, and run tasks inside them without asking permission first:\n\n- ")
                + granted + QStringLiteral("\n- ") + grantedFile
                + QStringLiteral("\n\nWhen the user's request relates to code, files, or projects, start with these "
                                 "directories."),
            memories,
            pending->promptSection(),
        };
        const QString prompt = buildSystemPrompt(std::nullopt, QStringLiteral("renew my domain"));
        const QString head = expected.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n");
        QVERIFY2(prompt.startsWith(head), qPrintable(prompt.left(head.size() + 200)));

        QStringList rest = topLevelParts(prompt.mid(head.size()));
        QVERIFY(rest.takeFirst().startsWith(kToolGuidancePrefix));
        QCOMPARE(rest.takeFirst(), kDaemonMissing);
        QCOMPARE(rest.takeFirst(), QStringLiteral("## Critical: Autonomous Agent Behavior"));
        while (!rest.isEmpty() && !rest.first().startsWith(QStringLiteral("**Your benchmark:**")))
            rest.removeFirst();
        QVERIFY(!rest.isEmpty());
        rest.removeFirst();
        if (!autonomyStart.isEmpty())
            QVERIFY2(rest.takeFirst().startsWith(autonomyStart), qPrintable(prompt));
        QCOMPARE(rest.takeFirst(), QStringLiteral("## Diagnostics"));
        const QStringList errors = DiagnosticLogger::recentErrors(3);
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains(QStringLiteral("Disk is full")));
        QCOMPARE(rest.takeFirst(), errors.first());
        QCOMPARE(rest,
            (QStringList {QStringLiteral("## System Self-Diagnostics"), QStringLiteral("All nine checks passed.")}));
    }

    // An error written before the keychain gave its key to the log keeps the key in the file;
    // the prompt that goes to the provider carries the line without it.
    void recentErrorsGoOutWithoutTheKeysKnownNow()
    {
        test::TestEnvironment env;
        QVERIFY(QDir().mkpath(QFileInfo(DiagnosticLogger::logFilePath()).absolutePath()));
        writeFile(DiagnosticLogger::logFilePath(),
            "[2026-01-01 09:00:00] [ERROR] [Provider] HTTP 401 with keyGivenOutLater-0042xyz for the proxy and "
            "-----BEGIN OPENSSH PRIVATE KEY----- | b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ | "
            "-----END OPENSSH PRIVATE KEY-----  (P.cpp:1)\n");
        DiagnosticLogger::rememberSecret(QStringLiteral("keyGivenOutLater-0042xyz"));
        const QString prompt = buildSystemPrompt();
        QVERIFY2(prompt.contains(QStringLiteral("## Diagnostics")), qPrintable(prompt));
        QVERIFY2(prompt.contains(QStringLiteral("HTTP 401 with [redacted] for the proxy")), qPrintable(prompt));
        QVERIFY(!prompt.contains(QStringLiteral("keyGivenOutLater-0042xyz")));
        QVERIFY(!prompt.contains(QStringLiteral("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ")));
    }

    // "Your Memory" holds what was chosen to be remembered, newest first: within a day by the
    // time the entry's file was last written, when that time falls on the entry's stored day.
    // Entries are saved in the order listed, and their file names sort in that order too.
    void yourMemory_data()
    {
        QTest::addColumn<QList<MemoryType>>("types");
        QTest::addColumn<bool>("timesOnStoredDay");
        QTest::addColumn<QList<int>>("shown"); // indices into types, in prompt order

        const MemoryType r = MemoryType::Reflexion;
        const MemoryType p = MemoryType::Project;
        QTest::newRow("a note after five reflexions of its day")
            << QList<MemoryType> {r, r, r, r, r, MemoryType::User} << true << QList<int> {5};
        QTest::newRow("reflexions alone") << QList<MemoryType> {r, r} << true << QList<int> {};
        QTest::newRow("newest first within a day") << QList<MemoryType> {p, MemoryType::Feedback, p, r, p,
            MemoryType::Reference, p} << true << QList<int> {6, 5, 4, 2, 1};
        // Copied without their times: the day alone orders, ties by file name.
        QTest::newRow("times from another day")
            << QList<MemoryType> {p, p, p, p, p, p} << false << QList<int> {0, 1, 2, 3, 4};
    }

    void yourMemory()
    {
        QFETCH(QList<MemoryType>, types);
        QFETCH(bool, timesOnStoredDay);
        QFETCH(QList<int>, shown);
        test::TestEnvironment env;
        const QDateTime day(QDate(2025, 5, 1), QTime(0, 0), Qt::UTC);
        const QDateTime firstWrite = day.addDays(timesOnStoredDay ? 0 : 3).addSecs(10 * 3600);
        for (int i = 0; i < types.size(); ++i) {
            const QUuid id(QStringLiteral("{%1-0000-4000-8000-000000000001}").arg(i + 1, 8, 10, QChar(u'0')));
            QVERIFY(MemoryStore::save(
                MemoryEntry {id, types[i], QStringLiteral("T%1").arg(i), QStringLiteral("C%1").arg(i), day, day}));
            QFile file(MemoryStore::directory() + u'/' + MemoryStore::fileName(id));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(firstWrite.addSecs(40 * i), QFileDevice::FileModificationTime));
        }
        const QString prompt = buildSystemPrompt();
        if (shown.isEmpty()) {
            QVERIFY2(!prompt.contains(QStringLiteral("## Your Memory")), qPrintable(prompt));
            return;
        }
        QString section = QStringLiteral("## Your Memory\n\n");
        for (int i : shown)
            section += QStringLiteral("### T%1 [%2]\nC%1\n\n").arg(i).arg(memoryTypeText(types[i]));
        QVERIFY2(prompt.contains(section + QStringLiteral("\n\nUse tools")), qPrintable(prompt));
    }

    void providerComparisonIsExact_data()
    {
        QTest::addColumn<QVariant>("provider");
        QTest::addColumn<bool>("added");
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("anthropic") << QVariant(QStringLiteral("anthropic")) << false;
        QTest::newRow("Anthropic") << QVariant(QStringLiteral("Anthropic")) << true;
        QTest::newRow("openai") << QVariant(QStringLiteral("openai")) << true;
    }

    void providerComparisonIsExact()
    {
        QFETCH(QVariant, provider);
        QFETCH(bool, added);
        test::TestEnvironment env;
        if (provider.isValid())
            setting(QStringLiteral("selectedProvider"), provider);
        QCOMPARE(buildSystemPrompt().contains(QStringLiteral("## Critical: Autonomous Agent Behavior")), added);
    }

    void pendingActionDismissed()
    {
        test::TestEnvironment env;
        storePendingAction();
        QVERIFY(buildSystemPrompt().contains(QStringLiteral("## Pending Task (waiting for you)")));
        UserSettings::instance().remove(QLatin1String(PendingHumanAction::settingsKey));
        QVERIFY(!buildSystemPrompt().contains(QStringLiteral("## Pending Task")));
    }

    void selectRelevantSkills_data()
    {
        QTest::addColumn<QVariant>("userText"); // invalid: no user text
        QTest::addColumn<QStringList>("selected");

        const QStringList all {"Calendar Helper", "Desktop Automation", "Git Work", "Résumé Writer"};
        QTest::newRow("no user text") << QVariant() << all;
        QTest::newRow("empty user text") << QVariant(QString()) << all;
        QTest::newRow("word in the description") << QVariant(QStringLiteral("What is on my CALENDAR today?"))
                                                 << QStringList {"Calendar Helper", "Desktop Automation"};
        QTest::newRow("keyword inside a longer word")
            << QVariant(QStringLiteral("gitlab pipeline")) << QStringList {"Desktop Automation", "Git Work"};
        QTest::newRow("two-letter words never select")
            << QVariant(QStringLiteral("an to")) << QStringList {"Desktop Automation"};
        QTest::newRow("letters outside ASCII form one word")
            << QVariant(QStringLiteral("update my résumé")) << QStringList {"Desktop Automation", "Résumé Writer"};
    }

    void selectRelevantSkills()
    {
        QFETCH(QVariant, userText);
        QFETCH(QStringList, selected);
        const QList<SkillDefinition> skills {
            skill(QStringLiteral("Calendar Helper"), QStringLiteral("Add an event to the calendar")),
            skill(QStringLiteral("Desktop Automation"), QStringLiteral("Drive apps")),
            skill(QStringLiteral("Git Work"), QStringLiteral("to go")),
            skill(QStringLiteral("Résumé Writer"), QStringLiteral("CV,letters")),
        };
        const std::optional<QString> text
            = userText.isValid() ? std::optional<QString>(userText.toString()) : std::nullopt;
        QCOMPARE(namesOf(kestrune::selectRelevantSkills(skills, text)), selected);
    }

    void latestUserTextOfHistory()
    {
        const QUuid session = QUuid::createUuid();
        QList<Message> history {Message::text(session, MessageRole::User, QStringLiteral("first")),
            Message::text(session, MessageRole::Assistant, QStringLiteral("answer"))};
        QCOMPARE(latestUserText({}), std::nullopt);
        QCOMPARE(latestUserText(history), QStringLiteral("first"));
        // An image alone gives the empty text, which selects every enabled skill.
        history.append(Message::make(session, MessageRole::User,
            {ImageBlock {QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="), std::nullopt}}));
        QCOMPARE(latestUserText(history), QString());
    }
};

QTEST_GUILESS_MAIN(TestSystemPromptBuilder)
#include "tst_SystemPromptBuilder.moc"
