/*
 * Drives a MenuBarViewModel from outside and checks what it exposes, which notifications it posts
 * and which callbacks it calls. The Menu fixture wires it to a real database, an application state
 * and an update checker that asks a loopback HTTP server. Tests first store conversations or
 * script the server's reply, then call the methods a click would call, and wait where the answer
 * comes over the network. The delay scale and the application version belong to the whole process,
 * so cleanup() puts them back between tests.
 */
#include "app/AppState.h"
#include "app/MenuBarViewModel.h"
#include "app/NotificationCenter.h"
#include "core/Delay.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionStore.h"
#include "persistence/SqliteConnection.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Kind = UpdateCheckState::Kind;
using Response = LoopbackHttpServer::Response;

namespace {

// Carries the same version that updateCheckAgainstItsTimeOut() gives the application, so a
// completed check ends as UpToDate.
const QByteArray kFeedUpToDate = "{\"version\":\"1.0.0\",\"url\":\"https://kestrune.test/d\"}";

// Catches what the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Keeps each URL in call order, so a test can compare the whole list and notice a second
    // opening as well as a wrong one.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices finds this slot by the name "open" given to setUrlHandler(), so renaming
    // it, or taking it out of the slots, breaks the lookup at run time and not at compile time.
    void open(const QUrl &url) { opened.append(url); }
};

// A real database with conversations, the application state over it, a loopback feed and the
// view model, in a temporary home.
struct Menu {
    // The members are built in this order and destroyed in reverse: the database path needs the
    // environment's root, the checker needs the feed's address, and the view model needs pointers
    // to all that stands before it. Moving one up would hand out something not yet built.
    TestEnvironment env;
    std::shared_ptr<AppDatabase> database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    LoopbackHttpServer feed;
    AppState appState {database};
    UpdateChecker checker {
        QUrl(feed.baseUrl() + QStringLiteral("/updates/latest.json")), QUrl(QStringLiteral("https://kestrune.test"))};
    MenuBarViewModel viewModel {&appState, database, &checker};

    // Conversations updated `minutesAgo` minutes ago, titled "Chat <i>"; `archived` marks some.
    void addSessions(const QList<int> &minutesAgo, const QList<bool> &archived = {})
    {
        // `archived` may be shorter than `minutesAgo`, or empty: value(i, false) treats the
        // missing entries as not archived. Titles count from "Chat 0" in each call, so a second
        // call repeats titles.
        SessionStore store(database);
        // Taken once for the whole batch, so the gaps between conversations are exactly those in
        // the list, however long the writes take. An entry of 50 becomes now minus 3000 seconds.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < minutesAgo.size(); ++i) {
            ConversationSession session;
            session.title = QStringLiteral("Chat %1").arg(i);
            session.updatedAt = now.addSecs(-60 * minutesAgo[i]);
            session.isArchived = archived.value(i, false);
            database->write([&](SqliteConnection &db) { store.save(session, db); });
        }
    }
    // Asks the view model anew on each call and keeps its order, so comparing the lists checks
    // sorting as well as content.
    QStringList recentTitles() const
    {
        QStringList titles;
        for (const QVariant &row : viewModel.recentSessions())
            titles.append(row.toMap().value(QStringLiteral("title")).toString());
        return titles;
    }
};

// A copy of what a notification carried, kept so that the test can compare name, object and
// userInfo after the calls are over.
struct Posted {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

} // namespace

class TestMenuBarViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test and each data row, also when a check failed and left the
    // test early, so a shortened delay or a set version does not leak into the next one.
    void cleanup()
    {
        Delay::setScale(1.0);
        QCoreApplication::setApplicationVersion(QString());
    }

    void recentConversations_data()
    {
        QTest::addColumn<QList<int>>("minutesAgo");
        QTest::addColumn<QList<bool>>("archived");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("none") << QList<int>() << QList<bool>() << QStringList();
        QTest::newRow("only archived") << QList<int> {1, 2} << QList<bool> {true, true} << QStringList();
        // By age the order is 10, 20, 30, 40, 50, 60 minutes, which are Chat 1, 3, 2, 5, 0 and 4.
        // The limit of five cuts off Chat 4.
        QTest::newRow("six: the five newest, newest first") << QList<int> {
            50, 10, 30, 20, 60, 40} << QList<bool>() << QStringList {"Chat 1", "Chat 3", "Chat 2", "Chat 5", "Chat 0"};
        // Chat 1 is the newest at one minute but archived, so the list starts with Chat 2 at three
        // minutes, followed by Chat 0 at five.
        QTest::newRow("archived ones left out")
            << QList<int> {5, 1, 3} << QList<bool> {false, true, false} << QStringList {"Chat 2", "Chat 0"};
    }
    void recentConversations()
    {
        QFETCH(QList<int>, minutesAgo);
        QFETCH(QList<bool>, archived);
        QFETCH(QStringList, titles);
        Menu menu;
        menu.addSessions(minutesAgo, archived);
        QCOMPARE(menu.recentTitles(), titles);

        // Read afresh: a conversation stored later shows without a refresh of the model.
        menu.addSessions({0});
        // The new conversation is titled "Chat 0" too, and at zero minutes it sorts first.
        // value(0) gives an empty string for an empty list, so a missing row fails the comparison
        // instead of stopping the program.
        QCOMPARE(menu.recentTitles().value(0), QStringLiteral("Chat 0"));
        // Matters most for the row with six conversations, which now has seven stored.
        QVERIFY(menu.recentTitles().size() <= MenuBarViewModel::recentLimit);
    }

    void tipFollowsHintsAndCountsLiveConversations()
    {
        Menu menu;
        menu.addSessions({1, 2, 3}, {false, true, false});
        menu.viewModel.appeared();
        QVERIFY(!menu.viewModel.tipVisible()); // the stand-in source gives none

        QList<qint64> counts;
        int shown = 0;
        // Replaces the tip source with one that records the count it is given and numbers its
        // tips, so the text tells which call produced it.
        menu.viewModel.setTipSource([&](bool, qint64 count) -> std::optional<QString> {
            counts.append(count);
            return QStringLiteral("Tip %1").arg(++shown);
        });
        menu.viewModel.appeared();
        // Three conversations are stored and one is archived, so the source is told 2. The single
        // entry also shows that one appearance asks the source once.
        QCOMPARE(counts, QList<qint64> {2});
        QVERIFY(menu.viewModel.tipVisible());
        QCOMPARE(menu.viewModel.tipText(), QStringLiteral("Tip 1"));
        menu.viewModel.appeared(); // each showing chooses again
        QCOMPARE(menu.viewModel.tipText(), QStringLiteral("Tip 2"));

        // Created after the appearances above, so their signals are not counted and the one
        // expected below comes from the setting alone.
        QSignalSpy changed(&menu.viewModel, &MenuBarViewModel::tipChanged);
        // appeared() is not called again: the view model has to react to the changed setting by
        // itself and hide a tip already on show.
        UserSettings::instance().setValue(QStringLiteral("hintsEnabled"), false);
        QCOMPARE(changed.size(), 1);
        QVERIFY(!menu.viewModel.tipVisible());
    }

    // The conversations cannot be read: no list, and the tip is chosen for none.
    void unreadableConversations()
    {
        Menu menu;
        menu.addSessions({1, 2});
        // Dropping the tables makes later reads fail while the database object stays in use, which
        // is the failure the view model has to absorb.
        menu.database->write([](SqliteConnection &db) {
            db.execute(QStringLiteral("DROP TABLE messages"));
            db.execute(QStringLiteral("DROP TABLE sessions"));
        });
        QList<qint64> counts;
        menu.viewModel.setTipSource([&](bool, qint64 count) -> std::optional<QString> {
            counts.append(count);
            return QStringLiteral("Tip");
        });
        menu.viewModel.appeared();
        QVERIFY(menu.viewModel.recentSessions().isEmpty());
        // The source is still asked, once and with 0: a failed count reads as no conversations and
        // does not suppress the tip.
        QCOMPARE(counts, QList<qint64> {0});
        QVERIFY(menu.viewModel.tipVisible());
    }

    void rowsPostTheirNotifications()
    {
        Menu menu;
        menu.addSessions({3});
        QList<Posted> posted;
        QObject context;
        // Listens to each name that names() returns, not only the expected ones, so a row that
        // posts something extra raises the count checked below.
        for (const QString &name : NotificationCenter::names()) {
            NotificationCenter::defaultCenter().addObserver(name, &context, [&](const Notification &n) {
                posted.append({n.name, n.object, n.userInfo});
            });
        }
        menu.viewModel.newChat();
        const QString id = menu.viewModel.recentSessions().value(0).toMap().value(QStringLiteral("id")).toString();
        menu.viewModel.openSession(id);
        menu.viewModel.openScheduledTasks();
        menu.viewModel.openActivity();
        menu.viewModel.openDiagnosticCentre();

        // No event loop runs between the calls and this check, so the notifications have to be
        // delivered while each call is still running. The order of `posted` is then the order of
        // the calls.
        QCOMPARE(posted.size(), 5);
        // A new chat and an opened conversation share this name. They differ in the rest: the new
        // chat has no object and sets forceNew, the other carries the session and an empty
        // userInfo.
        QCOMPARE(posted[0].name, NotificationCenter::openCommandPalette);
        QVERIFY(!posted[0].object.isValid());
        QCOMPARE(posted[0].userInfo, QVariantMap({{"forceNew", true}}));
        // Comparing QVariants converts between numeric types, so an int 1 would pass as true
        // above. The stored type is therefore checked separately.
        QCOMPARE(posted[0].userInfo.value("forceNew").metaType(), QMetaType::fromType<bool>());
        QCOMPARE(posted[1].name, NotificationCenter::openCommandPalette);
        // The object is the whole session and not just its id, as the title on the next line
        // confirms.
        QCOMPARE(posted[1].object.value<ConversationSession>().id, QUuid(id));
        QCOMPARE(posted[1].object.value<ConversationSession>().title, QStringLiteral("Chat 0"));
        QVERIFY(posted[1].userInfo.isEmpty());
        QCOMPARE(posted[2].name, NotificationCenter::openScheduledTasks);
        QCOMPARE(posted[3].name, NotificationCenter::openActivity);
        QCOMPARE(posted[4].name, NotificationCenter::openDiagnosticCentre);
        for (int i : {2, 3, 4})
            QVERIFY(!posted[i].object.isValid() && posted[i].userInfo.isEmpty());

        int opened = 0;
        // Settings open through a callback and not a notification, so this is counted apart from
        // `posted`.
        menu.viewModel.setSettingsOpener([&] { ++opened; });
        menu.viewModel.openSettings();
        QCOMPARE(opened, 1);
    }

    // 15 s of the menu are 300 ms here.
    void updateCheckAgainstItsTimeOut()
    {
        Delay::setScale(0.02);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        Menu menu;
        // Captured by reference below, so assigning it later changes the pace of the replies that
        // follow without a new handler.
        int pause = 0;
        menu.feed.setFallback([&](const LoopbackHttpServer::Request &) {
            // Cutting after 10 bytes leaves `{"version"` as the first piece, which is not complete
            // JSON, so the check cannot finish before the second piece arrives.
            return Response::inPieces(200, "application/json", {kFeedUpToDate.left(10), kFeedUpToDate.mid(10)}, pause);
        });

        // Answered after "3 s": the result is presented and the time-out never fires.
        pause = 30;
        menu.viewModel.checkForUpdates();
        QVERIFY(menu.viewModel.isChecking());
        QCOMPARE(menu.viewModel.updateRowTitle(), QStringLiteral("Checking..."));
        menu.viewModel.checkForUpdates(); // the row is disabled: no second request
        QVERIFY(waitUntil([&] { return menu.viewModel.showUpdateAlert(); }));
        QCOMPARE(menu.checker.state().kind, Kind::UpToDate);
        QVERIFY(!menu.viewModel.updateTimeoutPending());
        // Longer than the scaled time-out of 300 ms, so a timer left running would have fired by
        // now and turned the state into an error.
        QTest::qWait(400);
        QCOMPARE(menu.checker.state().kind, Kind::UpToDate);
        QCOMPARE(menu.viewModel.updateAlertTitle(), QStringLiteral("You're Up to Date"));
        QCOMPARE(menu.viewModel.updateAlertMessage(), QStringLiteral("You're running the latest version (1.0.0)."));
        // Two calls were made while one check ran. A single request proves that the second was
        // ignored.
        QCOMPARE(menu.feed.requests().size(), 1);
        menu.viewModel.closeUpdateAlert();

        // Answered after "20 s": the time-out error, which the late answer leaves standing.
        pause = 700;
        menu.viewModel.checkForUpdates();
        QVERIFY(waitUntil([&] { return menu.viewModel.showUpdateAlert(); }));
        QVERIFY(menu.viewModel.isChecking() == false);
        // The time-out is recorded in the checker's state, from which the alert texts are drawn.
        QCOMPARE(menu.checker.state().kind, Kind::Error);
        QCOMPARE(menu.viewModel.updateAlertTitle(), QStringLiteral("Update Check Failed"));
        QCOMPARE(menu.viewModel.updateAlertMessage(),
            QStringLiteral("Update check timed out \u2014 please try again later."));
        menu.viewModel.closeUpdateAlert();
        QVERIFY(!menu.viewModel.showUpdateAlert());
        // The alert was closed while the slow reply was still under way. It comes up once more
        // when that check ends, and it still shows the time-out although the reply itself said up
        // to date.
        QVERIFY(waitUntil([&] { return menu.viewModel.showUpdateAlert(); })); // the check has ended
        QCOMPARE(menu.checker.state().kind, Kind::Error);
        QCOMPARE(menu.checker.state().errorText, MenuBarViewModel::timeoutText);

        // Leaving the screen drops the time-out; the check goes on in the checker.
        menu.viewModel.closeUpdateAlert();
        // The pause is still 700 ms, which leaves time to close the menu before the reply comes.
        menu.viewModel.checkForUpdates();
        QVERIFY(menu.viewModel.updateTimeoutPending());
        menu.viewModel.disappeared();
        QVERIFY(!menu.viewModel.updateTimeoutPending());
        // Reaching UpToDate after a reply slower than 300 ms shows that the dropped time-out did
        // not strike, since an error would have been left standing as in the case before.
        QVERIFY(waitUntil([&] { return menu.checker.state().kind == Kind::UpToDate; }));
    }

    void alertTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("notes"); // "-" for none
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("up to date") << int(Kind::UpToDate) << "-"
                                    << "You're Up to Date"
                                    << "You're running the latest version (1.4.0).";
        QTest::newRow("update with notes")
            << int(Kind::UpdateAvailable) << "Faster start.\nNew icons."
            << "Update Available \u2014 v2.0.1"
            << "Version 2.0.1 is available (current: 1.4.0).\n\nFaster start.\nNew icons.";
        // Empty notes must read the same as absent ones, without the blank line that separates
        // real notes from the first sentence.
        QTest::newRow("update, empty notes") << int(Kind::UpdateAvailable) << ""
                                             << "Update Available \u2014 v2.0.1"
                                             << "Version 2.0.1 is available (current: 1.4.0).";
        QTest::newRow("update, no notes") << int(Kind::UpdateAvailable) << "-"
                                          << "Update Available \u2014 v2.0.1"
                                          << "Version 2.0.1 is available (current: 1.4.0).";
        QTest::newRow("error") << int(Kind::Error) << "-"
                               << "Update Check Failed"
                               << "It broke.";
        // Idle and Checking have no result to report, so both get the neutral title and an empty
        // message.
        QTest::newRow("idle") << int(Kind::Idle) << "-"
                              << "Check for Updates"
                              << "";
        QTest::newRow("checking") << int(Kind::Checking) << "-"
                                  << "Check for Updates"
                                  << "";
    }
    void alertTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, notes);
        QFETCH(QString, title);
        QFETCH(QString, message);
        UpdateCheckState state;
        state.kind = Kind(kind);
        // Version and error text are set for all rows, so a kind that used a field not meant for
        // it would show it in the compared text.
        state.version = QStringLiteral("2.0.1");
        state.errorText = QStringLiteral("It broke.");
        // "-" leaves the notes unset, which keeps "no notes" distinct from the empty string of
        // another row.
        if (notes != QLatin1String("-"))
            state.notes = notes;
        QCOMPARE(MenuBarViewModel::alertTitle(state), title);
        QCOMPARE(MenuBarViewModel::alertMessage(state, QStringLiteral("1.4.0")), message);
    }

    void downloadOpensOnlyHttps()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        UrlCatcher catcher;
        // The handlers take these schemes over from the desktop. http and file are caught as well,
        // so a wrongly passed URL lands in the list instead of starting a program.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        Menu menu;
        QByteArray body;
        menu.feed.setFallback([&](const LoopbackHttpServer::Request &) { return Response::json(200, body); });

        // Each pair is the URL in the feed and the one expected to open. An https URL is used as
        // given. For http and file the address given to the checker as its second argument opens
        // instead.
        for (const auto &[given, expected] :
            {std::pair {"https://kestrune.test/get/2.0", "https://kestrune.test/get/2.0"},
                std::pair {"http://kestrune.test/get/2.0", "https://kestrune.test"},
                std::pair {"file:///tmp/evil.sh", "https://kestrune.test"}}) {
            // Each pass compares the full list, so entries from the previous pass have to go
            // first.
            catcher.opened.clear();
            body = QByteArray("{\"version\":\"2.0\",\"url\":\"") + given + "\"}";
            menu.viewModel.checkForUpdates();
            QVERIFY(waitUntil([&] { return menu.viewModel.showUpdateAlert(); }));
            QVERIFY(menu.viewModel.updateAlertOffersDownload());
            menu.viewModel.download();
            QCOMPARE(catcher.opened, QList<QUrl> {QUrl(QString::fromLatin1(expected))});
            QVERIFY(!menu.viewModel.showUpdateAlert());
        }
        // The handlers apply to the whole process, so they are removed here to give later tests
        // the default behaviour again.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void quitConfirmation_data()
    {
        QTest::addColumn<int>("activeStreams");
        QTest::addColumn<QString>("text");
        // Zero, one and two cover the three wordings: a general warning without a number, the
        // singular "session" and the plural "sessions".
        QTest::newRow("0") << 0
                           << "Any active tasks will be interrupted and unsaved progress may be lost. Scheduled tasks "
                              "will pause and resume when you relaunch.";
        QTest::newRow("1") << 1
                           << "You have 1 active session. Any running tasks will be interrupted. Scheduled tasks will "
                              "pause and resume when you relaunch.";
        QTest::newRow("2") << 2
                           << "You have 2 active sessions. Any running tasks will be interrupted. Scheduled tasks "
                              "will pause and resume when you relaunch.";
    }
    void quitConfirmation()
    {
        QFETCH(int, activeStreams);
        QFETCH(QString, text);
        Menu menu;
        int quits = 0;
        // Counts the quits, so the test can tell a cancelled question from a confirmed one and
        // carry on afterwards.
        menu.viewModel.setQuitAction([&] { ++quits; });
        menu.appState.setActiveStreamingCount(activeStreams);

        menu.viewModel.confirmQuit();
        QVERIFY(menu.viewModel.showQuitConfirmation());
        QCOMPARE(menu.viewModel.quitMessage(), QStringLiteral("Quit Kestrune?"));
        QCOMPARE(menu.viewModel.quitInformativeText(), text);
        menu.viewModel.cancelQuit();
        QVERIFY(!menu.viewModel.showQuitConfirmation());
        QCOMPARE(quits, 0);

        // Asked again on the same view model, to show that cancelling leaves it ready for another
        // question. Only quit() runs the action, and it closes the question too.
        menu.viewModel.confirmQuit();
        menu.viewModel.quit();
        QCOMPARE(quits, 1);
        QVERIFY(!menu.viewModel.showQuitConfirmation());
    }
};

// The classes with Q_OBJECT are defined in a .cpp, so their generated code has to be included at
// the end, after the definitions.
QTEST_MAIN(TestMenuBarViewModel)
#include "tst_MenuBarViewModel.moc"
