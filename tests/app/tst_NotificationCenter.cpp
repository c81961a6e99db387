/*
 * Checks how notifications are posted, delivered and read. Direct observers run inside post(),
 * queued ones later from the event loop, and an observer ends when it is removed or its context is
 * destroyed. A notification carries a name, an object and a map of entries, which typed accessors
 * read as optionals that are empty when the type differs. The delivery tests build centres of
 * their own, while the QML test uses the default centre, which is the one QML code posts to and
 * listens on.
 */
#include "app/NotificationCenter.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

class TestNotificationCenter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesAreTheirOwnStrings()
    {
        const QStringList names = NotificationCenter::names();
        QCOMPARE(names.size(), 11);
        // A set drops duplicates, so an equal size proves that no two names share a string. Both
        // counts have to change when a name is added.
        QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), 11);
        // QML posts and compares names as plain strings, as qmlPostsAndObserves() does, so
        // changing a constant's value would break such code without a compile error.
        QCOMPARE(NotificationCenter::openCommandPalette, QStringLiteral("openCommandPalette"));
        QCOMPARE(NotificationCenter::sessionTitleChanged, QStringLiteral("sessionTitleChanged"));
        QCOMPARE(NotificationCenter::openDiagnosticCentre, QStringLiteral("openDiagnosticCentre"));
    }

    void directRunInsidePostQueuedAfterInOrder()
    {
        NotificationCenter center(nullptr);
        QObject context;
        QStringList log;
        // True only while the two posts run. Each log line ends with it, so 1 means the observer
        // ran inside post() and 0 means it ran afterwards.
        bool posting = false;
        center.addObserver(NotificationCenter::chatPinChanged, &context, [&](const Notification &n) {
            log << QStringLiteral("direct %1 %2").arg(n.textObject().value_or(QString())).arg(posting);
        });
        center.addObserver(
            NotificationCenter::chatPinChanged, &context,
            [&](const Notification &n) {
                log << QStringLiteral("queued %1 %2").arg(n.textObject().value_or(QString())).arg(posting);
            },
            NotificationCenter::Delivery::Queued);
        // Listens for a name that is not posted here. A delivery to the wrong name would add
        // "other" to the log and break the comparisons below.
        center.addObserver(NotificationCenter::openActivity, &context, [&](const Notification &) { log << "other"; });

        posting = true;
        center.post(NotificationCenter::chatPinChanged, QStringLiteral("a"));
        center.post(NotificationCenter::chatPinChanged, QStringLiteral("b"));
        posting = false;
        // The event loop has not run yet, so only the direct observer can have logged.
        QCOMPARE(log, QStringList({"direct a 1", "direct b 1"}));
        // Waiting runs the event loop, which delivers the two queued notifications in the order
        // they were posted.
        QVERIFY(waitUntil([&] { return log.size() == 4; }));
        QCOMPARE(log.mid(2), QStringList({"queued a 0", "queued b 0"}));
    }

    void observersEndWithTheirContextOrOnRemoval()
    {
        NotificationCenter center(nullptr);
        int calls = 0;
        auto context = std::make_unique<QObject>();
        center.addObserver(NotificationCenter::showTutorial, context.get(), [&](const Notification &) { ++calls; });
        center.addObserver(
            NotificationCenter::showTutorial, context.get(), [&](const Notification &) { ++calls; },
            NotificationCenter::Delivery::Queued);
        QObject keeper;
        // Adds 100 rather than 1, so that a failed removal, giving 101, can be told from a queued
        // delivery that wrongly ran, giving 2.
        const int id = center.addObserver(
            NotificationCenter::showTutorial, &keeper, [&](const Notification &) { calls += 100; });
        center.removeObserver(id);

        center.post(NotificationCenter::showTutorial);
        // Only the direct observer has counted: the queued delivery is still pending and the third
        // observer was removed.
        QCOMPARE(calls, 1);
        context.reset(); // before the queued delivery ran
        // Gives the event loop time to run, so a queued delivery that outlived its context would
        // show up in the count.
        QTest::qWait(20);
        center.post(NotificationCenter::showTutorial);
        QTest::qWait(20);
        QCOMPARE(calls, 1);
    }

    void aCenterObservingWithItselfAsContextIsDestroyedCleanly()
    {
        int calls = 0;
        {
            NotificationCenter center(nullptr);
            // Context and centre are the same object here, so the observer ends while the centre
            // that holds it is being destroyed. Leaving the inner scope runs that destructor, and
            // the check after it is reached only if it returns.
            center.addObserver(NotificationCenter::showTutorial, &center, [&](const Notification &) { ++calls; });
            center.post(NotificationCenter::showTutorial);
        }
        QCOMPARE(calls, 1);
    }

    void typedReads()
    {
        ConversationSession session;
        session.title = QStringLiteral("Trip plans");
        const QUuid id = QUuid::createUuid();

        const Notification typed {NotificationCenter::openCommandPalette, QVariant::fromValue(session),
            {{"forceNew", true}, {"sessionId", id}, {"title", QStringLiteral("T")}}};
        QCOMPARE(typed.sessionObject().value().title, QStringLiteral("Trip plans"));
        QCOMPARE(typed.boolEntry("forceNew"), std::optional<bool>(true));
        QCOMPARE(typed.uuidEntry("sessionId"), std::optional<QUuid>(id));
        QCOMPARE(typed.textEntry("title"), std::optional<QString>(QStringLiteral("T")));

        // Another type reads as missing: no conversions.
        const Notification wrong {NotificationCenter::openCommandPalette, QStringLiteral("Trip plans"),
            {{"forceNew", QStringLiteral("true")}, {"sessionId", id.toString()}, {"title", 5}}};
        // QVariant itself would turn the text "true" into a bool, the id's text into a QUuid and 5
        // into "5", so the accessors must compare the stored type before they read.
        QVERIFY(!wrong.sessionObject());
        QVERIFY(!wrong.boolEntry("forceNew"));
        QVERIFY(!wrong.uuidEntry("sessionId"));
        QVERIFY(!wrong.textEntry("title"));
        // A notification with no object at all reads as missing too.
        QVERIFY(!Notification {}.textObject());
        const Notification number {{}, 1, {}};
        QVERIFY(!number.textObject());
        QVERIFY(!number.sessionObject());
    }

    void qmlPostsAndObserves()
    {
        TestEnvironment env;
        ViewFixture view;
        NotificationCenter &center = NotificationCenter::defaultCenter();
        // Being local, the context ends the observer on the shared centre with this test.
        // Otherwise a later post would write to a forceNew that no longer exists.
        QObject context;
        // Starts empty, which tells "not called" or "not a bool" from a false that was delivered.
        std::optional<bool> forceNew;
        center.addObserver(NotificationCenter::openCommandPalette, &context,
            [&](const Notification &n) { forceNew = n.boolEntry(QStringLiteral("forceNew")); });

        QObject *root = view.loadInline(
            "import QtQuick\n"
            "import Kestrune\n"
            "Item {\n"
            "  property string prefill\n"
            "  property int ignored\n"
            "  Connections {\n"
            "    target: NotificationCenter\n"
            "    function onNotified(name, object, userInfo) {\n"
            "            if (name !== 'prefillChat') return\n"
            "      if (typeof object === 'string') prefill = object; else ignored++\n"
            "    }\n"
            "  }\n"
            "  function newChat() { NotificationCenter.post('openCommandPalette', null, { forceNew: true }) }\n"
            "}\n");
        QVERIFY(root);
        // The text goes to prefill and the number to the ignored counter. Both properties are read
        // with no wait between, so the QML handler must run inside post().
        center.post(NotificationCenter::prefillChat, QStringLiteral("Summarise my notes"));
        center.post(NotificationCenter::prefillChat, 42);
        QCOMPARE(root->property("prefill").toString(), QStringLiteral("Summarise my notes"));
        QCOMPARE(root->property("ignored").toInt(), 1);

        QMetaObject::invokeMethod(root, "newChat");
        // The script's true has to arrive as a real bool, since boolEntry() does not convert.
        QCOMPARE(forceNew, std::optional<bool>(true));
    }
};

QTEST_MAIN(TestNotificationCenter)
#include "tst_NotificationCenter.moc"
