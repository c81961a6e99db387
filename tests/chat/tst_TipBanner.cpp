/*
 * Shows a tip banner in a real scene and checks what the user sees against the state of its
 * controller. Each test prepares a TipBannerController, hands it to the scene and then looks at
 * both the items and the stored list of dismissed tips. That list and the hints switch live in the
 * shared settings, so init clears them before each test.
 */
#include "chat/TipBannerController.h"
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The tips property is required, so the scene cannot be created unless the controller is passed in
// while loading.
const QByteArray kBanner = "import QtQuick\nimport Kestrune\n"
                           "Rectangle { id: root; width: 420; height: 90; color: Theme.background\n"
                           "  required property TipBannerController tips\n"
                           "  TipBanner { objectName: \"banner\"; x: 12; y: 12; width: 396; controller: root.tips } }";

} // namespace

class tst_TipBanner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        ViewFixture::usePalette(false);
        UserSettings::instance().remove(TipGenerator::dismissedKey);
        UserSettings::instance().remove(TipBannerController::hintsEnabledKey);
    }
    void showsAndClosesOnce();
    void hintsOffDrawsNothing();

private:
    TestEnvironment m_env;
};

void tst_TipBanner::showsAndClosesOnce()
{
    // Declared before the view so that it is destroyed after it, and the scene never holds a
    // controller that is gone.
    TipBannerController tips;
    tips.setTip(TipGenerator::candidates(true, 9).at(1)); // the voice tip
    ViewFixture view;
    QVERIFY(view.loadInline(kBanner, {{QStringLiteral("tips"), QVariant::fromValue(&tips)}}));
    // The test itself never calls setOnScreen; loading the banner is what puts the tip on screen
    // and starts the time-out.
    QVERIFY(tips.isOnScreen());
    QVERIFY(tips.isAutoDismissPending());
    QCOMPARE(view.text(QStringLiteral("tipText")), QStringLiteral("Click the mic icon to speak your request."));
    QCOMPARE(view.find(QStringLiteral("tipIcon"))->property("name").toString(), QStringLiteral("mic"));
    view.grab(QStringLiteral("tip-banner"));
    QVERIFY(view.click(QStringLiteral("dismissTipButton")));
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString> {QStringLiteral("voice")});
    QVERIFY(!tips.isAutoDismissPending());
    // The dismissal is recorded at once, but the banner may take a moment to disappear, so its
    // visibility is polled.
    QTRY_VERIFY(!view.find(QStringLiteral("banner"))->isVisible());
    QVERIFY(view.noWarnings());
}

void tst_TipBanner::hintsOffDrawsNothing()
{
    UserSettings::instance().setValue(TipBannerController::hintsEnabledKey, false);
    TipBannerController tips;
    tips.pickTip(false, 0);
    ViewFixture view;
    QVERIFY(view.loadInline(kBanner, {{QStringLiteral("tips"), QVariant::fromValue(&tips)}}));
    QQuickItem *banner = view.find(QStringLiteral("banner"));
    QVERIFY(!banner->isVisible());
    // Being invisible is not enough: with a height of 0 the banner also leaves no gap.
    QCOMPARE(banner->height(), 0.0);
    QVERIFY(!tips.isAutoDismissPending());
    QCOMPARE(TipGenerator::dismissedIds(), QSet<QString>());
    QVERIFY(view.noWarnings());
}

QTEST_MAIN(tst_TipBanner)
#include "tst_TipBanner.moc"
