/*
 * Checks the record of a task that waits for the user: how it becomes a section of the prompt, and
 * how it is read back from the settings. The loading tests write raw bytes under the settings key
 * and call PendingHumanAction::load, which gives nullopt for an absent record as well as for a
 * broken one. The diagnostic log tells the two apart, so these tests check it along with the
 * result.
 */
#include "core/DiagnosticLogger.h"
#include "agent/PendingHumanAction.h"
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QTest>
#include <QTimeZone>

using namespace kestrune;

namespace {

const QString closing = QStringLiteral(
    "If the user's next message relates to this task or provides what was needed, resume from where you left off "
    "\u2014 don't re-explain the context. If the user's message is about something else, clear this pending task "
    "using memory_write.");

// Several rows of undecodableRecordIsLoggedAndKept_data edit this text by search and replace, so
// its spelling and spacing must stay in step with them. The unknown last member shows that extra
// members do not stop decoding.
const QByteArray validRecord = R"({
    "taskDescription": "Book the flight",
    "completedSteps": ["Searched flights", "Picked a fare"],
    "blockerDescription": "Needs the passport number",
    "remainingSteps": ["Enter passport", "Pay"],
    "sessionId": "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0",
    "savedAt": 757382400.25,
    "somethingNewer": {"ignored": true}
})";

// Takes a QVariant because the stored type matters: a QByteArray is decoded, a QString is not.
void store(const QVariant &value)
{
    UserSettings::instance().setValue(QLatin1String(PendingHumanAction::settingsKey), value);
}

// Flushes first so that errors logged just before are in the list. Reading does not clear them, so
// counts add up within a test.
QStringList errorLines()
{
    DiagnosticLogger::flush();
    return DiagnosticLogger::recentErrors(50);
}

} // namespace

class TestPendingHumanAction : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void promptSection_data()
    {
        QTest::addColumn<QStringList>("completed");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("expected");

        const QString head
            = QStringLiteral("## Pending Task (waiting for you)\n\nYou were working on: Fix the build\n");
        const QString blocked = QStringLiteral("Blocked by: Needs the signing password\n");
        // An empty list leaves out its whole line, label included. The extra line break makes the
        // blank line before the closing text.
        QTest::newRow("no steps") << QStringList() << QStringList() << head + blocked + u'\n' + closing;
        QTest::newRow("one step each") << QStringList {QStringLiteral("a")} << QStringList {QStringLiteral("c")}
                                       << head + QStringLiteral("Completed: a\n") + blocked
                + QStringLiteral("Remaining: c\n\n") + closing;
        // Steps are joined with a comma and a space and nothing is quoted, so the two steps "c"
        // and "d, e" read like three.
        QTest::newRow("two steps each") << QStringList {QStringLiteral("a"), QStringLiteral("b")}
                                        << QStringList {QStringLiteral("c"), QStringLiteral("d, e")}
                                        << head + QStringLiteral("Completed: a, b\n") + blocked
                + QStringLiteral("Remaining: c, d, e\n\n") + closing;
        QTest::newRow("only remaining") << QStringList() << QStringList {QStringLiteral("c")}
                                        << head + blocked + QStringLiteral("Remaining: c\n\n") + closing;
    }

    void promptSection()
    {
        QFETCH(QStringList, completed);
        QFETCH(QStringList, remaining);
        QFETCH(QString, expected);
        PendingHumanAction action {QStringLiteral("Fix the build"), completed,
            QStringLiteral("Needs the signing password"), remaining, QUuid::createUuid(),
            QDateTime::currentDateTimeUtc()};
        QCOMPARE(action.promptSection(), expected);
    }

    void loadsTheStoredRecordUntilDismissed()
    {
        test::TestEnvironment env;
        QCOMPARE(PendingHumanAction::load(), std::nullopt);

        store(validRecord);
        const std::optional<PendingHumanAction> action = PendingHumanAction::load();
        // QVERIFY leaves the test function on failure, so the dereferences below are reached only
        // with a value.
        QVERIFY(action);
        QCOMPARE(action->taskDescription, QStringLiteral("Book the flight"));
        QCOMPARE(action->completedSteps,
            (QStringList {QStringLiteral("Searched flights"), QStringLiteral("Picked a fare")}));
        QCOMPARE(action->blockerDescription, QStringLiteral("Needs the passport number"));
        QCOMPARE(action->remainingSteps, (QStringList {QStringLiteral("Enter passport"), QStringLiteral("Pay")}));
        // Written in upper case here and lower case in the record; QUuid compares the value, not
        // the spelling.
        QCOMPARE(action->sessionId, QUuid(QStringLiteral("0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0")));
        // The number counts seconds from the start of 2001 in UTC: 24 years are 8766 days, times
        // 86400 gives 757382400. The fraction .25 becomes 250 ms.
        QCOMPARE(action->savedAt, QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 250), QTimeZone::utc()));

        // The banner's dismiss action.
        UserSettings::instance().remove(QLatin1String(PendingHumanAction::settingsKey));
        QCOMPARE(PendingHumanAction::load(), std::nullopt);
        // Finding no record is a normal state and logs nothing, before the store as well as after
        // the removal.
        QVERIFY(errorLines().isEmpty());
    }

    void valueThatIsNotDataReadsAsAbsent()
    {
        test::TestEnvironment env;
        // The text is the valid record, so only its type as a string can make it read as absent.
        store(QString::fromUtf8(validRecord));
        QCOMPARE(PendingHumanAction::load(), std::nullopt);
        QVERIFY(errorLines().isEmpty());
    }

    void undecodableRecordIsLoggedAndKept_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");

        // Works on a copy of the valid record. If `from` does not occur in it, the copy stays
        // valid and the row fails because loading succeeds.
        auto replaced = [](const char *from, const char *to) { return QByteArray(validRecord).replace(from, to); };
        QTest::newRow("malformed") << QByteArray("{\"taskDescription\": ") << QStringLiteral("invalid JSON");
        QTest::newRow("not an object") << QByteArray("[]") << QStringLiteral("not a JSON object");
        // Removing the member with its trailing comma keeps the JSON well formed, so the complaint
        // is about the member and not the syntax.
        QTest::newRow("no savedAt") << replaced("\"savedAt\": 757382400.25,", "")
                                    << QStringLiteral("missing member 'savedAt'");
        QTest::newRow("savedAt as text") << replaced("757382400.25", "\"757382400.25\"")
                                         << QStringLiteral("member 'savedAt' is not a number");
        QTest::newRow("step that is no text")
            << replaced("\"Pay\"", "42") << QStringLiteral("member 'remainingSteps' holds a value");
        QTest::newRow("steps as text") << replaced("[\"Searched flights\", \"Picked a fare\"]", "\"Searched\"")
                                       << QStringLiteral("member 'completedSteps' is not an array");
        // The z is not a hexadecimal digit; the length and the dashes stay right.
        QTest::newRow("identifier that is no UUID")
            << replaced("0b1c2d3e-4f50", "0b1c2d3e-4f5z") << QStringLiteral("member 'sessionId' is not a UUID");
    }

    void undecodableRecordIsLoggedAndKept()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        // Built anew for every row, which the exact error counts below depend on.
        test::TestEnvironment env;
        store(json);

        QCOMPARE(PendingHumanAction::load(), std::nullopt);
        QStringList errors = errorLines();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.last().contains(QStringLiteral("[ERROR] [PendingHumanAction] Failed to decode: ")),
            qPrintable(errors.last()));
        // Checked apart from the prefix, since `reason` is only a part of the logged line.
        QVERIFY2(errors.last().contains(reason), qPrintable(errors.last()));

        // Left in place, so every later read logs again.
        QCOMPARE(UserSettings::instance().value(QLatin1String(PendingHumanAction::settingsKey)).toByteArray(), json);
        QCOMPARE(PendingHumanAction::load(), std::nullopt);
        QCOMPARE(errorLines().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestPendingHumanAction)
#include "tst_PendingHumanAction.moc"
