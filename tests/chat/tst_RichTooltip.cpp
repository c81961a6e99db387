/*
 * Drives a tooltip with simulated pointer moves and checks when it opens, when it stays closed and
 * how its content is laid out. Hover loads a small scene and moves the pointer on and off the
 * host, and flag reads the tooltip's state by property name. load must succeed before the other
 * Hover methods are called, as they use the pointers it fills in. The tests share the
 * tooltipsEnabled setting, so init clears it before each one.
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

// The host spans x 150 to 270 and y 20 to 48 in the scene, so the resting point (5, 200) lies well
// outside it.
const QByteArray kHost
    = "import QtQuick\nimport Kestrune\n"
      "Rectangle { width: 420; height: 260; color: Theme.background\n"
      "  Rectangle { objectName: \"host\"; x: 150; y: 20; width: 120; height: 28; radius: 4\n"
      "    color: Theme.controlBackground\n"
      "    Text { anchors.centerIn: parent; text: \"New Chat\"; color: Theme.primaryText }\n"
      "    RichTooltip { objectName: \"tip\"; title: \"New Chat\"; icon: \"plus.message\"\n"
      "      body: \"Open a fresh conversation window. Great for running multiple tasks in parallel.\" } } }";

struct Hover {
    ViewFixture view;
    QQuickItem *host = nullptr;
    QObject *tip = nullptr;

    bool load()
    {
        if (!view.loadInline(kHost))
            return false;
        host = view.find(QStringLiteral("host"));
        tip = view.findObject(QStringLiteral("tip"));
        // If the pointer already lay over the host, the next enter would bring no hover change.
        QTest::mouseMove(view.window(), QPoint(5, 200)); // start outside
        return host && tip;
    }
    // (60, 14) is the middle of the 120 by 28 host, which is (210, 34) in the scene.
    void enter() { QTest::mouseMove(view.window(), host->mapToScene({60, 14}).toPoint()); }
    void leave() { QTest::mouseMove(view.window(), QPoint(5, 200)); }
    // An unknown property reads as false, so a property renamed in the tooltip must be renamed in
    // the callers too, or their negative checks would pass without testing anything.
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

private:
    TestEnvironment m_env;
};

void tst_RichTooltip::leavingEarlyShowsNothing()
{
    Hover h;
    QVERIFY(h.load());
    h.enter();
    QVERIFY(h.flag("isHovering"));
    QVERIFY(h.flag("pending"));
    h.leave();
    // The pending show is cancelled, so nothing can open later.
    QVERIFY(!h.flag("pending"));
    QVERIFY(!h.flag("shown"));
    QVERIFY(!h.flag("isHovering"));
}

// If the first wait simply carried on, the tooltip would open about 200 ms after re-entry, the
// rest of 500 after 300. A restarted wait takes the full half second, and the limit of 450 leaves
// slack for timer precision and for a clock started just after the move.
void tst_RichTooltip::reenteringRestartsTheWait()
{
    Hover h;
    QVERIFY(h.load());
    h.enter();
    QTest::qWait(300); // part of the half second passes before the pointer leaves
    h.leave();
    QElapsedTimer sinceReentry;
    h.enter();
    sinceReentry.start();
    QTRY_VERIFY_WITH_TIMEOUT(h.flag("shown"), 5000);
    QVERIFY2(sinceReentry.elapsed() >= 450, qPrintable(QString::number(sinceReentry.elapsed())));
    h.leave();
    QTRY_VERIFY(!h.flag("shown"));
    QVERIFY(h.view.noWarnings());
}

void tst_RichTooltip::disabledChangesNothing()
{
    UserSettings::instance().setValue(QStringLiteral("tooltipsEnabled"), false);
    Hover h;
    QVERIFY(h.load());
    h.enter();
    QVERIFY(!h.flag("isHovering"));
    QVERIFY(!h.flag("pending"));
    QVERIFY(!h.flag("shown"));
    // The setting is read at each hover change: switched on, the next entry shows.
    UserSettings::instance().setValue(QStringLiteral("tooltipsEnabled"), true);
    // The pointer still rests on the host, so it has to leave before it can enter again.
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
    h.tip->setProperty("body", body);
    h.enter();
    QTRY_VERIFY_WITH_TIMEOUT(h.flag("shown"), 5000);
    QObject *popup = h.view.findObject(QStringLiteral("richTooltipPopup"));
    QVERIFY(popup);
    // Waits until the popup is fully opaque, so that the picture grabbed at the end shows its
    // final state.
    QTRY_COMPARE(popup->property("opacity").toReal(), 1.0);
    QVERIFY(popup->property("width").toReal() <= 300);
    QQuickItem *text = h.view.find(QStringLiteral("richTooltipBody"));
    // Wrapping twice gives three lines, and truncated must be false so that the width limit is met
    // by wrapping and not by cutting text.
    QVERIFY(text->property("lineCount").toInt() >= 3);
    QVERIFY(!text->property("truncated").toBool());
    QQuickItem *content = h.view.find(QStringLiteral("richTooltipContent"));
    // Qt keeps ownership of the interface, so it must not be deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(content);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Tooltip: New Chat"));
    QVERIFY(h.view.noWarnings());
    h.view.grab(QStringLiteral("rich-tooltip"));
}

QTEST_MAIN(tst_RichTooltip)
#include "tst_RichTooltip.moc"
