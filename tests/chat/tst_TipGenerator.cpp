/*
 * Checks which tips are offered, how dismissed ones are remembered and how the banner controller's
 * time-out works, all without a scene. TipGenerator builds the candidates and keeps the dismissed
 * ids in the user settings, and TipBannerController shows one tip and records its dismissal there.
 * The tests play the part of the view by calling setOnScreen, which starts or cancels the
 * time-out. Since the settings outlive each test, init clears both keys first.
 */
#include "chat/TipBannerController.h"
#include "chat/TipGenerator.h"
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace std::chrono_literals;

class tst_TipGenerator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void candidateCounts_data();
    void candidateCounts();
    void pools();
    void skipsDismissedUntilAllAre();
    void dismissedList();
    void bannerRecordsOnce_data();
    void bannerRecordsOnce();
    void bannerLeavingEarlyRecordsNothing();
    void hintsOff();

private:
    test::TestEnvironment m_env;
};

// Qt Test also runs this before each data row. The second row of bannerRecordsOnce needs that: its
// tip would otherwise already be dismissed, and dismissing it again would write nothing.
void tst_TipGenerator::init()
{
    UserSettings::instance().remove(TipGenerator::dismissedKey);
    UserSettings::instance().remove(TipBannerController::hintsEnabledKey);
}

// The count changes at 1 and at 5 conversations: 21 tips for none, 19 for one to four, 17 from
// five on. The casts are needed because a value must have exactly the type of its column.
void tst_TipGenerator::candidateCounts_data()
{
    QTest::addColumn<qint64>("sessions");
    QTest::addColumn<int>("withKey");
    QTest::newRow("no conversations") << qint64(0) << 21;
    QTest::newRow("one") << qint64(1) << 19;
    QTest::newRow("four") << qint64(4) << 19;
    QTest::newRow("five") << qint64(5) << 17;
    QTest::newRow("many") << qint64(500) << 17;
}

void tst_TipGenerator::candidateCounts()
{
    QFETCH(qint64, sessions);
    QFETCH(int, withKey);
    QCOMPARE(TipGenerator::candidates(true, sessions).size(), withKey);
    const auto noKey = TipGenerator::candidates(false, sessions);
    // Without a key there is one more tip, and it comes first, so with no conversations the 21
    // become 22.
    QCOMPARE(noKey.size(), withKey + 1);
    QCOMPARE(noKey.first().id, QStringLiteral("setup_key"));
}

void tst_TipGenerator::pools()
{
    const auto all = TipGenerator::candidates(false, 0);
    QSet<QString> ids;
    for (const auto &tip : all)
        ids.insert(tip.id);
    // The list for these arguments has 22 tips, so 22 distinct ids mean that no id occurs twice.
    // Dismissal is stored by id, so two tips sharing one would vanish together.
    QCOMPARE(ids.size(), 22);
    // An id that is not found gives a null string, which makes the comparison fail instead of
    // crashing.
    auto textOf = [&](const QString &id) {
        for (const auto &tip : all) {
            if (tip.id == id)
                return tip.text;
        }
        return QString();
    };
    QCOMPARE(textOf(QStringLiteral("voice")), QStringLiteral("Click the mic icon to speak your request."));
    QCOMPARE(textOf(QStringLiteral("planning")),
        QStringLiteral("Enable agent planning in Settings → Agent so it thinks before acting."));
    QCOMPARE(textOf(QStringLiteral("first_chat")),
        QStringLiteral("Try asking: \"Summarise the files in my Downloads folder.\""));
    for (const auto &tip : all)
        QVERIFY2(!tip.text.contains(QStringLiteral("Automation")), qPrintable(tip.id));
    QCOMPARE(TipGenerator::categoryFromName(QStringLiteral("workflow")), TipGenerator::Category::Workflow);
    // Names must match in case as well, and an unknown one gives no value rather than a default
    // category.
    QCOMPARE(TipGenerator::categoryFromName(QStringLiteral("Workflow")), std::nullopt);
    QCOMPARE(TipGenerator::categoryName(TipGenerator::Category::GettingStarted), QStringLiteral("gettingStarted"));
}

void tst_TipGenerator::skipsDismissedUntilAllAre()
{
    // The fixed seed makes the picks the same on every run.
    QRandomGenerator random(7);
    const auto candidates = TipGenerator::candidates(true, 5);
    // All but one dismissed: that one is always the pick.
    for (qsizetype i = 1; i < candidates.size(); ++i)
        TipGenerator::dismiss(candidates[i].id);
    // Repeated because a single pick could hit the one remaining tip by chance among 17.
    for (int round = 0; round < 20; ++round)
        QCOMPARE(TipGenerator::nextTip(true, 5, &random), candidates.first());
    // All dismissed: still a tip, from the candidates.
    TipGenerator::dismiss(candidates.first().id);
    QSet<QString> seen;
    for (int round = 0; round < 200; ++round) {
        const auto tip = TipGenerator::nextTip(true, 5, &random);
        QVERIFY(candidates.contains(tip));
        seen.insert(tip.id);
    }
    // With 17 candidates and 200 draws, more than 10 different tips must turn up, which rules out
    // falling back to one fixed tip.
    QVERIFY(seen.size() > 10);
}

void tst_TipGenerator::dismissedList()
{
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString>());
    TipGenerator::dismiss(QStringLiteral("web"));
    TipGenerator::dismiss(QStringLiteral("why"));
    // The spy starts after the first two dismissals, so it counts only the repeated one, which
    // must not write the settings again.
    QSignalSpy writes(&UserSettings::instance(), &UserSettings::changed);
    TipGenerator::dismiss(QStringLiteral("web"));
    QCOMPARE(writes.size(), 0);
    // The outer parentheses keep the comma between the two ids from splitting the macro's
    // arguments.
    QCOMPARE(TipGenerator::dismissedIds(), (QSet<QString> {QStringLiteral("web"), QStringLiteral("why")}));
    // One id survives the settings file's way of storing a list of one.
    UserSettings::instance().remove(TipGenerator::dismissedKey);
    TipGenerator::dismiss(QStringLiteral("web"));
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString> {QStringLiteral("web")});
    // A value that is no list reads as empty, and a dismissal then starts a fresh list.
    UserSettings::instance().setValue(TipGenerator::dismissedKey, QVariantMap {{QStringLiteral("a"), 1}});
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString>());
    TipGenerator::dismiss(QStringLiteral("why"));
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString> {QStringLiteral("why")});
}

void tst_TipGenerator::bannerRecordsOnce_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("close, then the time-out") << true;
    QTest::newRow("time-out, then close") << false;
}

// A tip can end by a click or by the time-out, and whichever comes second must do nothing: one
// signal, one settings write and one stored id in both orders.
void tst_TipGenerator::bannerRecordsOnce()
{
    QFETCH(bool, closeFirst);
    TipBannerController banner;
    // Set before the banner goes on screen, because that is when the time-out starts.
    banner.setAutoDismissInterval(20ms);
    banner.setTip(TipGenerator::candidates(true, 9).at(3));
    QSignalSpy dismissed(&banner, &TipBannerController::dismissed);
    QSignalSpy writes(&UserSettings::instance(), &UserSettings::changed);
    QVERIFY(banner.isShown());
    QVERIFY(!banner.isAutoDismissPending()); // not on screen yet
    banner.setOnScreen(true);
    QVERIFY(banner.isAutoDismissPending());
    if (closeFirst) {
        banner.dismiss();
        QVERIFY(!banner.isAutoDismissPending()); // the time-out can no longer fire
    } else {
        // Runs the event loop until the time-out has dismissed the tip, so the call after it is
        // the late one.
        QVERIFY(dismissed.wait(test::scaledTimeout(2000)));
        banner.dismiss();
    }
    QCOMPARE(dismissed.size(), 1);
    QCOMPARE(writes.size(), 1);
    QVERIFY(!banner.isShown());
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString> {banner.tipId()});
}

void tst_TipGenerator::bannerLeavingEarlyRecordsNothing()
{
    TipBannerController banner;
    // Far longer than the test takes, so the time-out cannot interfere.
    banner.setAutoDismissInterval(10s);
    banner.pickTip(true, 9);
    banner.setOnScreen(true);
    QVERIFY(banner.isAutoDismissPending());
    banner.setOnScreen(false);
    QVERIFY(!banner.isAutoDismissPending());
    // Leaving the screen only cancels the time-out; the tip is still shown and can be offered
    // again.
    QVERIFY(banner.isShown());
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString>());
}

void tst_TipGenerator::hintsOff()
{
    UserSettings::instance().setValue(TipBannerController::hintsEnabledKey, false);
    TipBannerController banner;
    banner.setAutoDismissInterval(1ms);
    banner.pickTip(false, 0);
    banner.setOnScreen(true);
    QVERIFY(!banner.isShown());
    QVERIFY(!banner.isAutoDismissPending());
    // Dismissing while hints are off neither records the tip nor uses it up, as the same banner is
    // shown once hints are switched on below.
    banner.dismiss();
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString>());

    // Switching hints off while a banner shows removes it and cancels its timer, recording nothing.
    UserSettings::instance().setValue(TipBannerController::hintsEnabledKey, true);
    // No call on the banner was needed: the controller follows the setting by itself.
    QVERIFY(banner.isShown());
    banner.setAutoDismissInterval(10s);
    // Going off screen and on again restarts the time-out with the ten-second interval in place of
    // the 1 ms set earlier.
    banner.setOnScreen(false);
    banner.setOnScreen(true);
    QVERIFY(banner.isAutoDismissPending());
    QSignalSpy shown(&banner, &TipBannerController::shownChanged);
    UserSettings::instance().setValue(TipBannerController::hintsEnabledKey, false);
    // One switch of the setting must be announced exactly once.
    QCOMPARE(shown.size(), 1);
    QVERIFY(!banner.isShown());
    QVERIFY(!banner.isAutoDismissPending());
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString>());
}

QTEST_GUILESS_MAIN(tst_TipGenerator)
#include "tst_TipGenerator.moc"
