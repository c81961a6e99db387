#include "app/WindowPlacement.h"

#include <QtTest>

using namespace kestrune;

namespace {

const QMargins frame = WindowPlacement::assumedFrame;

} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void menuBesideItsIcon_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("expected");
        const QSize menu(280, 311);
        const QRect screen(0, 0, 1600, 900);
        // A tray at the top right that reserves no room: under the icon, against the right edge.
        QTest::newRow("top right") << screen << QRect(1576, 1, 22, 26) << menu << QRect(1320, 31, 280, 311);
        // A panel that reserves its room: the icon is outside the area, the window at its top.
        QTest::newRow("top panel") << QRect(0, 28, 1600, 872) << QRect(800, 1, 22, 26) << menu
                                   << QRect(670, 31, 280, 311);
        // A bottom panel: above the icon, and still above it once the window has grown.
        QTest::newRow("bottom right") << QRect(0, 0, 1600, 872) << QRect(1570, 874, 24, 24) << menu
                                      << QRect(1320, 874 - 4 - 311, 280, 311);
        QTest::newRow("bottom right, grown") << QRect(0, 0, 1600, 872) << QRect(1570, 874, 24, 24)
                                             << QSize(280, 471) << QRect(1320, 874 - 4 - 471, 280, 471);
        // A panel at the left edge, the icon half-way down: beside it.
        QTest::newRow("left panel") << QRect(0, 0, 1600, 900) << QRect(2, 440, 24, 24) << menu
                                    << QRect(30, 451 - 155, 280, 311);
        // A panel at the right edge, the icon near the top: beside it, moved down into the area.
        QTest::newRow("right panel") << QRect(0, 0, 1600, 400) << QRect(1576, 100, 22, 26) << menu
                                     << QRect(1576 - 5 - 279, 0, 280, 311);
        // A screen too short for the window under or over the icon: beside it.
        QTest::newRow("no room above or below") << QRect(0, 0, 1600, 330) << QRect(800, 0, 22, 26) << menu
                                                << QRect(800 - 5 - 279, 0, 280, 311);
    }
    void menuBesideItsIcon()
    {
        QFETCH(QRect, area);
        QFETCH(QRect, icon);
        QFETCH(QSize, size);
        QFETCH(QRect, expected);
        const QRect placed = WindowPlacement::besideIcon(size, icon, area);
        QCOMPARE(placed, expected);
        QVERIFY(!placed.intersects(icon));
        QVERIFY(area.contains(placed));
    }

    void keptInsideWithItsTitleBar_data()
    {
        QTest::addColumn<QRect>("content");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("inside stays") << QRect(200, 200, 680, 480) << QPoint(200, 200);
        QTest::newRow("title bar above the screen") << QRect(460, -70, 680, 480) << QPoint(460, 32 + frame.top());
        QTest::newRow("off the right and bottom")
            << QRect(1500, 800, 680, 480) << QPoint(1600 - 680 - frame.right(), 900 - 480 - frame.bottom());
        // Larger than the area: its title bar and left edge stay reachable.
        QTest::newRow("too tall") << QRect(100, 100, 680, 2000) << QPoint(100, 32 + frame.top());
    }
    void keptInsideWithItsTitleBar()
    {
        QFETCH(QRect, content);
        QFETCH(QPoint, expected);
        const QRect area(0, 32, 1600, 868);
        QCOMPARE(WindowPlacement::keptInside(content, area, frame), QRect(expected, content.size()));
    }

    void centredFrameIncluded()
    {
        const QRect area(1920, 32, 2560, 1408);
        const QRect placed = WindowPlacement::centred(QSize(580, 560), area, frame);
        QCOMPARE(placed.size(), QSize(580, 560));
        QCOMPARE(placed.marginsAdded(frame).center(), area.center());
        // A window larger than the area keeps its title bar on screen.
        const QRect huge = WindowPlacement::centred(QSize(900, 620), QRect(0, 0, 800, 600), frame);
        QCOMPARE(huge.topLeft(), QPoint(frame.left(), frame.top()));
    }

    // At 1.5x on 1600x900 the area is about 1067x580 in the application's pixels: the Activity
    // window (900x620) and the Diagnostic Centre (650x700) must shrink to fit, frame included.
    void fittedToTheArea()
    {
        const QRect area(0, 21, 1067, 579);
        QCOMPARE(WindowPlacement::fitted(QSize(900, 620), area, frame), QSize(900, 579 - frame.top() - frame.bottom()));
        QCOMPARE(WindowPlacement::fitted(QSize(2000, 300), area, frame), QSize(1067 - frame.left() - frame.right(), 300));
        QCOMPARE(WindowPlacement::fitted(QSize(580, 560), area, frame), QSize(580, 535));
        QCOMPARE(WindowPlacement::fitted(QSize(520, 480), area, frame), QSize(520, 480));
        QCOMPARE(WindowPlacement::fitted(QSize(520, 480), QRect(), frame), QSize(520, 480)); // no screen known
    }

    void cascadeStepsFromTheLastWindow()
    {
        const QRect area(0, 0, 1600, 900);
        const QRect first(460, 60, 680, 480);
        const QRect second = WindowPlacement::cascaded(first, first.size(), area, frame);
        QCOMPARE(second.topLeft(), first.topLeft() + QPoint(WindowPlacement::cascadeStep, WindowPlacement::cascadeStep));
        // One that would leave the area starts again at its top-left corner.
        const QRect low(900, 400, 680, 480);
        QCOMPARE(WindowPlacement::cascaded(low, low.size(), area, frame).topLeft(), QPoint(frame.left(), frame.top()));
        // ...unless the last one is there already.
        const QRect corner(QPoint(frame.left(), frame.top()), QSize(1590, 850));
        QVERIFY(WindowPlacement::cascaded(corner, QSize(680, 480), area, frame).topLeft() != corner.topLeft());
    }
};

QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "tst_WindowPlacement.moc"
