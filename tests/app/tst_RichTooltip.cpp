/*
 * Moves a simulated pointer on and off a control that has a RichTooltip and checks its state,
 * delay, wrapping and placement. Entering the control sets isHovering and pending, and shown
 * follows after about half a second unless the pointer leaves first. Most tests go through Hover,
 * which loads the scene and does the moving. The tooltipsEnabled setting outlives a single test,
 * so init() removes it before each one. Where geometry is measured, the test first waits for the
 * popup's opacity to reach 1.
 */
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The control's position comes from hostX and hostY on the root, so a test can put it against an
// edge of the window without a scene of its own.
const QByteArray kHost
    = "import QtQuick\nimport Kestrune\n"
      "Rectangle { width: 420; height: 260; color: Theme.background\n"
      "  property real hostX: 150\n  property real hostY: 20\n"
      "  Rectangle { objectName: \"host\"; x: hostX; y: hostY; width: 120; height: 28; radius: 4\n"
      "    color: Theme.controlBackground\n"
      "    Text { anchors.centerIn: parent; text: \"New Chat\"; color: Theme.primaryText }\n"
      "    RichTooltip { objectName: \"tip\"; title: \"New Chat\"; icon: \"plus.message\"\n"
      "      body: \"Open a fresh conversation window. Great for running multiple tasks in parallel.\" } } }";

// The two pointers refer to objects in the view's scene, so they must not be used after the view
// is gone.
struct Hover {
    ViewFixture view;
    QQuickItem *host = nullptr;
    QObject *tip = nullptr;

    bool load(QPointF at = QPointF(150, 20))
    {
        if (!view.loadInline(kHost, {{QStringLiteral("hostX"), at.x()}, {QStringLiteral("hostY"), at.y()}}))
            return false;
        host = view.find(QStringLiteral("host"));
        tip = view.findObject(QStringLiteral("tip"));
        // Were the pointer already over the control, enter() would change nothing and no hover
        // would begin. The point (5, 200) is clear of the control at each position the tests use.
        QTest::mouseMove(view.window(), QPoint(5, 200)); // start outside
        return host && tip;
    }
    // (60, 14) is the middle of the 120 by 28 control.
    void enter() { QTest::mouseMove(view.window(), host->mapToScene({60, 14}).toPoint()); }
    void leave() { QTest::mouseMove(view.window(), QPoint(5, 200)); }
    // An unknown property also reads as false, so a misspelt name would let a negated check pass.
    bool flag(const char *name) const { return tip->property(name).toBool(); }
};

} // namespace

class tst_RichTooltip : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        ViewFixture::usePalette(false);
        UserSettings::instance().remove(QStringLiteral("tooltipsEnabled"));
    }
    void leavingEarlyShowsNothing();
    void reenteringRestartsTheWait();
    void disabledChangesNothing();
    void contentWrapsAt300();
    void staysInsideItsWindow_data();
    void staysInsideItsWindow();
    void cardOrPlainHelpNeverBoth();

private:
    TestEnvironment m_env;
};

void tst_RichTooltip::leavingEarlyShowsNothing()
{
    Hover h;
    QVERIFY(h.load());
    h.enter();
    // Both flags are read without a wait: they have to change with the pointer move itself, and
    // only shown comes later.
    QVERIFY(h.flag("isHovering"));
    QVERIFY(h.flag("pending"));
    h.leave();
    // The pending show is cancelled, so nothing can open later.
    QVERIFY(!h.flag("pending"));
    QVERIFY(!h.flag("shown"));
    QVERIFY(!h.flag("isHovering"));
}

void tst_RichTooltip::reenteringRestartsTheWait()
{
    Hover h;
    QVERIFY(h.load());
    h.enter();
    // If the first wait were resumed instead of restarted, the card would open about 200 ms after
    // the second entry, well under the 450 ms asked for below.
    QTest::qWait(300); // part of the half second passes before the pointer leaves
    h.leave();
    QElapsedTimer sinceReentry;
    h.enter();
    // Started after the pointer has entered, so it reads slightly less than the true wait. The
    // limit of 450 ms leaves room for that and for timer inaccuracy.
    sinceReentry.start();
    QTRY_VERIFY_WITH_TIMEOUT(h.flag("shown"), 5000);
    QVERIFY2(sinceReentry.elapsed() >= 450, qPrintable(QString::number(sinceReentry.elapsed())));
    h.leave();
    QTRY_VERIFY(!h.flag("shown"));
    QVERIFY(h.view.noWarnings());
}

void tst_RichTooltip::disabledChangesNothing()
{
    // Stored before the scene is loaded and the pointer enters, so the first hover already finds
    // tooltips off.
    UserSettings::instance().setValue(QStringLiteral("tooltipsEnabled"), false);
    Hover h;
    QVERIFY(h.load());
    h.enter();
    // Even isHovering stays false although the pointer is over the control: while tooltips are
    // off, the hover is not recorded at all.
    QVERIFY(!h.flag("isHovering"));
    QVERIFY(!h.flag("pending"));
    QVERIFY(!h.flag("shown"));
    // The setting is read at each hover change: switched on, the next entry shows.
    UserSettings::instance().setValue(QStringLiteral("tooltipsEnabled"), true);
    h.leave();
    h.enter();
    QTRY_VERIFY_WITH_TIMEOUT(h.flag("shown"), 5000);
}

void tst_RichTooltip::contentWrapsAt300()
{
    Hover h;
    QVERIFY(h.load());
    const QString body = QStringLiteral("Keep this chat floating above all other windows so you can reference it while "
                                        "working. A second sentence makes the paragraph long enough to wrap twice.");
    // Replaces the short text from the scene before the card opens. It is long enough to need at
    // least three lines at a width of 300.
    h.tip->setProperty("body", body);
    h.enter();
    QTRY_VERIFY_WITH_TIMEOUT(h.flag("shown"), 5000);
    QObject *popup = h.view.findObject(QStringLiteral("richTooltipPopup"));
    QVERIFY(popup);
    QTRY_COMPARE(popup->property("opacity").toReal(), 1.0);
    QVERIFY(popup->property("width").toReal() <= 300);
    QQuickItem *text = h.view.find(QStringLiteral("richTooltipBody"));
    // Three lines mean the text wrapped twice. Together with the check on truncated, this shows
    // that the card grows in height instead of cutting the text off.
    QVERIFY(text->property("lineCount").toInt() >= 3);
    QVERIFY(!text->property("truncated").toBool());
    QQuickItem *content = h.view.find(QStringLiteral("richTooltipContent"));
    // A screen reader gets the title behind the word "Tooltip", which tells the card from the
    // control of the same name.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(content);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Tooltip: New Chat"));
    QVERIFY(h.view.noWarnings());
    h.view.grab(QStringLiteral("rich-tooltip"));
}

void tst_RichTooltip::staysInsideItsWindow_data()
{
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<bool>("below");
    QTest::newRow("room all round") << QPointF(150, 20) << true;
    // The window is 420 wide and the control 120, so x = 300 puts its right side exactly on the
    // window's edge. A card wider than the control cannot be centred on it there and has to move
    // left.
    QTest::newRow("at the right edge") << QPointF(300, 20) << true;
    QTest::newRow("at the left edge") << QPointF(0, 20) << true;
    // The control ends at 228 + 28 = 256 in a window 260 high. The 4 pixels left cannot hold the
    // card, so it has to open above.
    QTest::newRow("at the bottom: above") << QPointF(150, 228) << false;
    QTest::newRow("bottom right corner") << QPointF(300, 228) << false;
}

// Moved sideways and flipped above as the window needs, the arrow still on the control.
void tst_RichTooltip::staysInsideItsWindow()
{
    QFETCH(QPointF, at);
    QFETCH(bool, below);
    Hover h;
    QVERIFY(h.load(at));
    h.enter();
    QTRY_VERIFY_WITH_TIMEOUT(h.flag("shown"), 5000);
    QObject *popup = h.view.findObject(QStringLiteral("richTooltipPopup"));
    QTRY_COMPARE(popup->property("opacity").toReal(), 1.0);
    QCOMPARE(popup->property("below").toBool(), below);
    // The helper's list names what lies outside the window, so an empty list means that everything
    // fits.
    QCOMPARE(ViewFixture::itemsOutside(h.view.window()), QStringList());
    auto *card = popup->property("background").value<QQuickItem *>();
    // arrowX is measured within the card. Mapped to the scene, it can be compared with the middle
    // of the control, which it must meet within a pixel even when the card has been moved
    // sideways.
    const qreal arrow = card->mapToScene(QPointF(popup->property("arrowX").toReal(), 0)).x();
    QVERIFY(qAbs(arrow - h.host->mapToScene(QPointF(h.host->width() / 2, 0)).x()) <= 1);
    const QRectF cardRect = card->mapRectToScene(QRectF(QPointF(0, 0), card->size()));
    const qreal hostTop = h.host->mapToScene(QPointF(0, 0)).y();
    // The card must not cover its control. For a control at y = 20 the card's top is at 48 or
    // lower, and for one at 228 its bottom is at 228 or higher up.
    QVERIFY(below ? cardRect.top() >= hostTop + h.host->height() : cardRect.bottom() <= hostTop);
    // The row's name with hyphens for spaces keeps the pictures apart, as in
    // "rich-tooltip-at-the-left-edge".
    h.view.grab(QStringLiteral("rich-tooltip-") + QString(QTest::currentDataTag()).replace(u' ', u'-'));
    QVERIFY(h.view.noWarnings());
}

// A button with a card shows the card while tooltips are on and its plain help while they
// are off: never both.
void tst_RichTooltip::cardOrPlainHelpNeverBoth()
{
    const QByteArray qml = "import QtQuick\nimport Kestrune\n"
                           "Rectangle { width: 300; height: 200\n"
                           "  ChatIconButton { objectName: \"button\"; x: 140; y: 10; symbol: \"pin\"\n"
                           "    help: \"Keep on top\"; richTooltip: card\n"
                           "    RichTooltip { id: card; objectName: \"tip\"; title: \"Pin Window\" } } }";
    // Each pass stores the setting first and then loads a new view, so no hover state carries over
    // from the pass before.
    for (const bool enabled : {true, false}) {
        UserSettings::instance().setValue(QStringLiteral("tooltipsEnabled"), enabled);
        ViewFixture view;
        QVERIFY(view.loadInline(qml));
        QQuickItem *button = view.find(QStringLiteral("button"));
        QObject *tip = view.findObject(QStringLiteral("tip"));
        QObject *plain = view.findObject(QStringLiteral("plainHelp"));
        QVERIFY(button && tip && plain);
        QTest::mouseMove(view.window(), QPoint(5, 190));
        QTest::mouseMove(view.window(), button->mapToScene(QPointF(button->width() / 2, 4)).toPoint());
        QTRY_VERIFY(button->property("hovered").toBool());
        // Checked as soon as the button is hovered, before the card's delay has passed: the plain
        // help must not fill in while the card is pending.
        QCOMPARE(plain->property("shown").toBool(), !enabled);
        if (enabled)
            QTRY_VERIFY_WITH_TIMEOUT(tip->property("shown").toBool(), 5000);
        // Checked again because, with tooltips on, the card has opened by now and the plain help
        // must still be off.
        QCOMPARE(plain->property("shown").toBool(), !enabled);
        QVERIFY(!(enabled && plain->property("visible").toBool()));
        QVERIFY(view.noWarnings());
    }
}

QTEST_MAIN(tst_RichTooltip)
#include "tst_RichTooltip.moc"
