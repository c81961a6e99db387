#include "ShownTranscript.h"
#include "chat/TranscriptExtent.h"
#include "chat/TranscriptModel.h"
#include "chat/TranscriptPlace.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

// Where the transcript's list stands and what it holds, without a view: the rows are a real
// conversation's, their heights the rough ones the scroll bar goes by.
class TestTranscriptPlace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the list keeps as a row or its height changes, by who moves it.
    void keepsByWhoMoves_data()
    {
        QTest::addColumn<bool>("placing");
        QTest::addColumn<bool>("barPressed");
        QTest::addColumn<bool>("userScrolling");
        QTest::addColumn<bool>("following");
        QTest::addColumn<int>("kept");
        QTest::newRow("at the end") << false << false << false << true << int(TranscriptPlace::KeepEnd);
        QTest::newRow("scrolled up") << false << false << false << false << int(TranscriptPlace::KeepHeldRow);
        QTest::newRow("the bar down") << false << true << true << false << int(TranscriptPlace::KeepBarRow);
        QTest::newRow("the bar down at the end") << false << true << false << true << int(TranscriptPlace::KeepBarRow);
        QTest::newRow("a drag or a flick") << false << false << true << false << int(TranscriptPlace::KeepNothing);
        QTest::newRow("the view placing it") << true << true << false << true << int(TranscriptPlace::KeepNothing);
    }
    void keepsByWhoMoves()
    {
        QFETCH(bool, placing);
        QFETCH(bool, barPressed);
        QFETCH(bool, userScrolling);
        QFETCH(bool, following);
        QFETCH(int, kept);
        TranscriptPlace place;
        place.setPlacing(placing);
        place.setFollowing(following);
        QCOMPARE(int(place.keep(barPressed, userScrolling)), kept);
    }

    // The row at the top of the view stays where it was on screen as the rows below it grow;
    // the user moving the list follows again only at its end.
    void holdsTheRowAtTheTop()
    {
        TranscriptPlace place;
        QQuickItem row;
        row.setY(150);
        place.remember(&row, 100);
        QCOMPARE(place.heldY(100), 100.0);
        row.setY(172); // the rows below grew by 22 px and pushed it up the list's content
        QCOMPARE(place.heldY(100), 122.0);
        QCOMPARE(place.heldY(121.7), 121.7); // under half a pixel: no move
        {
            QQuickItem gone;
            place.remember(&gone, 40);
        }
        QCOMPARE(place.heldY(40), 40.0); // a row dropped by the list holds nothing

        QSignalSpy following(&place, &TranscriptPlace::followingChanged);
        place.userMoved(300, &row, 100);
        QVERIFY(!place.following());
        QCOMPARE(place.heldY(100), 100.0);
        place.userMoved(1.5, &row, 90);
        QVERIFY(place.following());
        QCOMPARE(following.count(), 2);
        QCOMPARE(place.heldY(90), 90.0);
    }

    void scrollAndBounds()
    {
        // A page is the view less a line; a short view moves at least a line.
        QCOMPARE(TranscriptPlace::scrollDistance(1, 0, 20, 400), 380.0);
        QCOMPARE(TranscriptPlace::scrollDistance(-2, 3, 20, 400), -700.0);
        QCOMPARE(TranscriptPlace::scrollDistance(1, 0, 20, 30), 20.0);
        // The list's top stays within its content and margins; content shorter than the view
        // has its top at the origin.
        QCOMPARE(TranscriptPlace::clampedY(-1500, -1000, 0, 3000, 0, 400), -1000.0);
        QCOMPARE(TranscriptPlace::clampedY(5000, -1000, 0, 3000, 0, 400), 1600.0);
        QCOMPARE(TranscriptPlace::clampedY(200, -1000, 0, 3000, 0, 400), 200.0);
        QCOMPARE(TranscriptPlace::clampedY(50, 0, 14, 100, 0, 400), -14.0);
    }

    // The scroll bar takes the view to the row at its place by the rough heights, and tells the
    // same place back from there, whichever rows are built; at its ends, to the ends.
    void barPlacesByRoughHeights()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(20);
        rows[7].kind = DisplayMessageKind::makeText(wideTable(200) + QStringLiteral("\n\nThat is all."));
        t.vm->rows()->setRows(rows);
        TranscriptModel model;
        model.setViewModel(t.vm.get());
        TranscriptExtent extent;
        extent.setModel(&model);
        TranscriptPlace place;
        place.setExtent(&extent);
        constexpr double view = 400;
        QVERIFY(extent.total() > 10 * view);
        QCOMPARE(place.barSize(view), view / extent.total());
        QCOMPARE(place.barSize(extent.total() * 2), 0.98);

        QCOMPARE(place.aimBar(1, view), int(TranscriptPlace::AimEnd));
        QCOMPARE(place.barRow(), -1);
        QCOMPARE(place.aimBar(0, view), int(TranscriptPlace::AimStart));
        QCOMPARE(place.barPlace(50, -1, 0, view), 0.0);
        QCOMPARE(place.barPlace(0.4, 3, 0.5, view), 1.0); // at the end, wherever its top is

        QString path;
        int lastRow = model.rowCount();
        for (double along = 0.01; along < 0.99; along += 0.01) {
            const int row = place.aimBar(along, view);
            QVERIFY2(row >= 0 && row < model.rowCount(), qPrintable(QString::number(along)));
            QCOMPARE(place.barRow(), row);
            // Further down the bar, the same row or a newer one.
            QVERIFY2(row <= lastRow, qPrintable(QStringLiteral("%1 at %2").arg(row).arg(along)));
            lastRow = row;
            // The row built at any place: the view's top held where the bar put it tells the
            // same place back.
            const double rowY = 1000 + row * 37;
            const double rowHeight = 80;
            const double top = place.barHeldY(rowY, rowHeight);
            const double told = place.barPlace(50, row, (top - rowY) / rowHeight, view);
            QVERIFY2(qAbs(told - along) < 1e-9, qPrintable(QStringLiteral("%1 told as %2").arg(along).arg(told)));
        }
        QVERIFY(lastRow < model.rowCount() - 5);
        place.releaseBar();
        QCOMPARE(place.barRow(), -1);

        // A row a screen or two beyond the built ones is reached by moving past those between;
        // the table's row, many screens from the newest rows, is not.
        const int table = model.listRow(t.idOf(7), 1);
        QVERIFY(table > 0);
        QVERIFY(place.reachable(2, 4, view));
        QVERIFY(place.reachable(4, 2, view));
        QVERIFY(!place.reachable(table - 1, table + 1, view));
        QVERIFY(!place.reachable(table + 1, table - 1, view));
        QVERIFY(!place.reachable(0, model.rowCount() - 1, view));
    }
};

QTEST_MAIN(TestTranscriptPlace)
#include "tst_TranscriptPlace.moc"
