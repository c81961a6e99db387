#include "chat/GreetingProvider.h"
#include "persistence/MemoryStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace kestrune;

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for its namesake. providerAt is an ordinary method, so it is not run as a test.
class tst_GreetingProvider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void groupByHour_data();
    void groupByHour();
    void candidateCounts();
    void userName_data();
    void userName();
    void greetingUsesClockNameAndChoice();
    void nameFromTheMemoryStoreOnceMigrated();

private:
    GreetingProvider providerAt(QTime time, const QByteArray &memory, qsizetype index = 0);
    test::TestEnvironment m_env;
};

// The lambdas capture by value, so they stay valid after this call returns. The chooser ignores
// the number of candidates it is offered, so index must fit the list for that hour and name.
GreetingProvider tst_GreetingProvider::providerAt(QTime time, const QByteArray &memory, qsizetype index)
{
    const QString path = m_env.root() + QStringLiteral("/memory.md");
    // Clears the file of an earlier call, since a null memory must leave no file behind.
    QFile::remove(path);
    // Null means no file at all, while an empty array that is not null would create an empty file.
    if (!memory.isNull()) {
        QFile file(path);
        // QVERIFY returns without a value, which this function cannot do, so a failure ends the
        // whole run instead.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the memory file");
        // The QFile closes at the end of this block, so the text is written out before the
        // provider can read it.
        file.write(memory);
    }
    return GreetingProvider(
        path, [time] { return QDateTime(QDate(2026, 3, 1), time); }, [index](qsizetype) { return index; });
}

// The rows sit on the edges of the hour groups: 4:59 still gives the night line and 5:00 the early
// one, 13:59 is still lunch and 14:00 is afternoon.
void tst_GreetingProvider::groupByHour_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("first");
    QTest::newRow("4:59 night") << QTime(4, 59) << "Night owl mode. What are we working on, there?";
    QTest::newRow("5:00 early morning") << QTime(5, 0) << "Early bird gets the merge. Morning, there.";
    QTest::newRow("12:00 lunch") << QTime(12, 0) << "Lunchtime coding? Respect, there.";
    QTest::newRow("13:59 lunch") << QTime(13, 59) << "Lunchtime coding? Respect, there.";
    QTest::newRow("14:00 afternoon") << QTime(14, 0) << "Afternoon, there. Still plenty of daylight to ship.";
    QTest::newRow("22:00 late evening") << QTime(22, 0) << "Still at it, there? Same here.";
}

void tst_GreetingProvider::groupByHour()
{
    QFETCH(QTime, time);
    QFETCH(QString, first);
    // With no file and index 0, the result is the first candidate of the hour, addressed to
    // "there".
    QCOMPARE(providerAt(time, QByteArray()).greeting(), first);
}

// The size of the list depends on the hour and on whether there is a name: at 9 it has 14 lines
// for Ada and 17 without a name. Adding or removing a line means adjusting these counts.
void tst_GreetingProvider::candidateCounts()
{
    const std::optional<QString> ada = QStringLiteral("Ada");
    QCOMPARE(GreetingProvider::timeOfDayGreeting(ada, 9).size(), 14);
    QCOMPARE(GreetingProvider::timeOfDayGreeting(ada, 12).size(), 12);
    const QStringList nameless = GreetingProvider::timeOfDayGreeting(std::nullopt, 9);
    QCOMPARE(nameless.size(), 17);
    QCOMPARE(GreetingProvider::timeOfDayGreeting(std::nullopt, 22).size(), 15);
    QVERIFY(nameless.contains(QStringLiteral("Ready when you are.")));
    QVERIFY(!GreetingProvider::timeOfDayGreeting(ada, 9).contains(QStringLiteral("Ready when you are.")));
    QVERIFY(GreetingProvider::timeOfDayGreeting(ada, 9).contains(
        QStringLiteral("Ada. Good to see you. Let's build something.")));
    // Hour 0 is printed as 0, not as 12. The checks using at() depend on the order of the list, so
    // moving a line breaks them even when its text is unchanged.
    QCOMPARE(GreetingProvider::timeOfDayGreeting(ada, 0).at(2),
        QStringLiteral("The best code gets written at 0 AM. Allegedly."));
    QCOMPARE(GreetingProvider::timeOfDayGreeting(ada, 3).at(2),
        QStringLiteral("The best code gets written at 3 AM. Allegedly."));
    QCOMPARE(GreetingProvider::timeOfDayGreeting(std::nullopt, 6).at(3),
        QStringLiteral("Good morning, there. Let's make today count."));
    // A line the name opens starts with a capital, also for the stand-in name.
    QVERIFY(nameless.contains(QStringLiteral("There. Good to see you. Let's build something.")));
}

// The memory values must be built as QByteArray, because Qt Test stores a bare literal as QString,
// which would not match the column type.
void tst_GreetingProvider::userName_data()
{
    QTest::addColumn<QByteArray>("memory");
    QTest::addColumn<QString>("name"); // null: no name
    QTest::newRow("missing file") << QByteArray() << QString();
    QTest::newRow("onboarding line") << QByteArray("# Profile\n- Name: Ada Lovelace\n") << "Ada Lovelace";
    // Blanks before the dash, the case of the marker, and the blank and carriage return after the
    // name are all ignored.
    QTest::newRow("blanks before, capital marker") << QByteArray("\t  - NAME:   Grace \r\n") << "Grace";
    // The search ends at the first marker even though only blanks follow it, so Later is not
    // returned.
    QTest::newRow("empty first marker hides a later one") << QByteArray("- name:   \n- name: Later\n") << QString();
    // The escapes are the UTF-8 forms of U+2028 and U+0085. Both end a line, so the marker begins
    // a line of its own and the name stops before "rest".
    QTest::newRow("other line breaks") << QByteArray("x\xe2\x80\xa8- name: Lin\xc2\x85rest") << "Lin";
    // The invalid bytes cost the whole name; the readable part is not returned.
    QTest::newRow("invalid UTF-8") << QByteArray("- name: Bad\xff\xfe\n") << QString();
    QTest::newRow("no marker") << QByteArray("name: Ada\n") << QString();
}

void tst_GreetingProvider::userName()
{
    QFETCH(QByteArray, memory);
    QFETCH(QString, name);
    const auto found = providerAt(QTime(9, 0), memory).userName();
    // Presence is compared first, so an empty name cannot pass for a missing one.
    QCOMPARE(found.has_value(), !name.isNull());
    if (found)
        QCOMPARE(*found, name);
}

void tst_GreetingProvider::greetingUsesClockNameAndChoice()
{
    const GreetingProvider provider = providerAt(QTime(9, 30), "- name: Ada\n", 2);
    QCOMPARE(provider.greeting(), QStringLiteral("Hey Ada. Ready to make something cool?"));
    // The real provider reads memory.md in the application-support folder.
    QVERIFY(QDir().mkpath(m_env.appSupport()));
    QFile file(m_env.appSupport() + QStringLiteral("/memory.md"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("- name: Zed\n");
    // Closing writes out the buffered text; without it the provider below could find the file
    // still empty.
    file.close();
    QCOMPARE(GreetingProvider().userName().value_or(QString()), QStringLiteral("Zed"));
}

// Launching moves memory.md's profile into the memory store: the name is read from there, the
// newest user memory first, while memory.md still answers when it names the user.
void tst_GreetingProvider::nameFromTheMemoryStoreOnceMigrated()
{
    // Both time fields get the same moment, so day alone decides which entry is newer. The random
    // id stays in the list for the removal at the end.
    const auto entry = [](MemoryType type, const QString &content, int day) {
        const QDateTime at(QDate(2026, 3, day), QTime(9, 0), Qt::UTC);
        return MemoryEntry {QUuid::createUuid(), type, QStringLiteral("Migrated from legacy memory"), content, at, at};
    };
    // Going back from the newest, day 4 is a user memory without a name and is passed over, day 3
    // has a name but the wrong type, and day 2 gives Robin before Old Name is reached.
    const QList<MemoryEntry> entries {
        entry(MemoryType::User, QStringLiteral("## User\n- Name: Old Name\n- Role: Pilot"), 1),
        entry(MemoryType::User, QStringLiteral("## User\n- Name: Robin\n- Context: vim"), 2),
        entry(MemoryType::Reflexion, QStringLiteral("- name: Not a user memory"), 3),
        entry(MemoryType::User, QStringLiteral("Prefers tea"), 4),
    };
    for (const MemoryEntry &e : entries)
        QVERIFY(MemoryStore::save(e));

    QCOMPARE(providerAt(QTime(9, 0), QByteArray()).userName().value_or(QString()), QStringLiteral("Robin"));
    const QByteArray placeholder = MemoryStore::legacyPlaceholderText().toUtf8();
    // The placeholder file exists but names nobody, so the lookup goes on to the store as it does
    // without a file.
    QCOMPARE(providerAt(QTime(9, 0), placeholder).userName().value_or(QString()), QStringLiteral("Robin"));
    QCOMPARE(providerAt(QTime(9, 30), placeholder, 2).greeting(),
        QStringLiteral("Hey Robin. Ready to make something cool?"));
    QCOMPARE(providerAt(QTime(9, 0), "- Name: Ada\n").userName().value_or(QString()), QStringLiteral("Ada"));

    // Once the entries are gone the same lookup finds nothing, which shows that Robin came from
    // the store.
    for (const MemoryEntry &e : entries)
        QVERIFY(MemoryStore::remove(e.id));
    QVERIFY(!providerAt(QTime(9, 0), QByteArray()).userName());
}

QTEST_GUILESS_MAIN(tst_GreetingProvider)
#include "tst_GreetingProvider.moc"
