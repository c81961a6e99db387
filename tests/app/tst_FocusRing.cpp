#include "app/FocusRing.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cmath>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Controls that draw no focus of their own: a button on nothing, a flat symbol, a field, and a
// list scrolled by a Flickable that clips it.
const QByteArray kControls = R"QML(
import QtQuick
import QtQuick.Controls.Basic
import Kestrune
Rectangle {
    width: 360
    height: 240
    color: Theme.background
    Column {
        x: 20
        y: 20
        spacing: 12
        Button {
            objectName: "bare"
            text: "Back"
            focusPolicy: Qt.StrongFocus
            background: Item { implicitWidth: 60; implicitHeight: 28 }
        }
        TextField { objectName: "field"; width: 200 }
        Flickable {
            objectName: "scroller"
            width: 200
            height: 60
            clip: true
            contentHeight: 400
            Button { objectName: "far"; y: 300; text: "Far"; focusPolicy: Qt.StrongFocus }
        }
    }
}
)QML";

// A sheet like the settings panes' create forms: a pop-up that gives the keys to a field laid out
// in a scroll view once it has opened.
const QByteArray kSheet = R"QML(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune
Rectangle {
    width: 520
    height: 400
    color: Theme.background
    Popup {
        objectName: "sheet"
        modal: true
        focus: true
        width: 460
        height: 300
        x: 30
        y: 50
        onOpened: name.forceActiveFocus()
        contentItem: ColumnLayout {
            ScrollView {
                id: scroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                ColumnLayout {
                    x: 12
                    y: 12
                    width: scroll.availableWidth - 24
                    TextField { id: name; objectName: "name"; Layout.fillWidth: true }
                }
            }
        }
    }
}
)QML";

struct Shown {
    TestEnvironment env;
    ViewFixture view;
    QQuickItem *item(const char *name) { return view.find(QString::fromLatin1(name)); }
    QQuickItem *ringed() { return FocusRing::ringed(view.window()); }
};

double luminance(const QColor &c)
{
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// Pixels round `box` (4 outside to 3 inside its edge) whose colour changes by 3:1 or more.
int ringPixels(const QImage &focused, const QImage &left, const QRect &box)
{
    int count = 0;
    const QRect outer = box.adjusted(-4, -4, 4, 4);
    const QRect inner = box.adjusted(3, 3, -3, -3);
    for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (inner.contains(x, y) || !focused.rect().contains(x, y))
                continue;
            const double a = luminance(focused.pixelColor(x, y));
            const double b = luminance(left.pixelColor(x, y));
            if ((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05) >= 3.0)
                ++count;
        }
    }
    return count;
}

} // namespace

class TestFocusRing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { ViewFixture::usePalette(false); }

    // A control with no look of its own for the focus shows the shared ring when Tab brings the
    // keys, in both palettes: at least 40 pixels round it change by 3:1 as the focus leaves.
    void aRingSeenInBothPalettes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void aRingSeenInBothPalettes()
    {
        QFETCH(bool, dark);
        ViewFixture::usePalette(dark);
        Shown s;
        QVERIFY(s.view.loadInline(kControls));
        QQuickItem *bare = s.item("bare");
        bare->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(waitUntil([&] { return s.ringed() == bare; }));
        const QImage focused = s.view.window()->grabWindow();
        s.view.grab(QStringLiteral("ring-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        s.item("field")->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(waitUntil([&] { return s.ringed() == s.item("field"); }));
        const QImage left = s.view.window()->grabWindow();
        const QRect box = bare->mapRectToScene(QRectF(0, 0, bare->width(), bare->height())).toRect();
        const int pixels = ringPixels(focused, left, box);
        QVERIFY2(pixels >= 40, qPrintable(QStringLiteral("%1 pixels change by 3:1").arg(pixels)));
        QVERIFY(s.view.noWarnings());
    }

    // Round the whole of a field that a pop-up gives the keys to as it opens, once laid out, and
    // not round the text typed in it (a field's bounding rect is that of its text); and round it
    // still when the pop-up is scaled, as an opening or closing animation does.
    void roundAFieldInAPopup()
    {
        Shown s;
        QVERIFY(s.view.loadInline(kSheet));
        QObject *sheet = s.view.findObject(QStringLiteral("sheet"));
        QVERIFY(sheet && QMetaObject::invokeMethod(sheet, "open"));
        QQuickItem *name = s.item("name");
        QVERIFY(waitUntil([&] { return s.ringed() == name; }));
        QVERIFY(waitUntil([&] { return name->width() > 400; })); // laid out
        s.view.typeText(s.view.window(), QStringLiteral("code review"));
        auto *clip = s.view.window()->contentItem()->findChild<QQuickItem *>(QStringLiteral("focusRingClip"));
        QVERIFY(clip && !clip->childItems().isEmpty());
        QQuickItem *shape = clip->childItems().first();
        const auto box = [&] { return shape->mapRectToScene(shape->boundingRect()); };
        const auto around
            = [&] { return name->mapRectToScene(QRectF(0, 0, name->width(), name->height())).adjusted(-3, -3, 3, 3); };
        const auto said = [&] {
            const auto show = [](const QRectF &r) {
                return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
            };
            return QStringLiteral("ring at %1, wanted at %2").arg(show(box()), show(around()));
        };
        QVERIFY2(waitUntil([&] { return box() == around(); }), qPrintable(said()));
        sheet->setProperty("scale", 0.8);
        QVERIFY2(waitUntil([&] { return box() == around(); }), qPrintable(said()));
        QVERIFY(s.view.noWarnings());
    }

    // When it shows: for the keyboard's focus, not a click's until the next key, always on a
    // field that takes typing; not for a control scrolled out of its view, and round it again
    // once scrolled back.
    void whenItShows()
    {
        Shown s;
        QVERIFY(s.view.loadInline(kControls));
        QQuickItem *bare = s.item("bare");
        QVERIFY(s.view.click(bare));
        QVERIFY(bare->hasActiveFocus());
        QVERIFY(!waitUntil([&] { return s.ringed() != nullptr; }, 200));
        QTest::keyClick(s.view.window(), Qt::Key_Shift); // a modifier alone is no use of the keys
        QVERIFY(!waitUntil([&] { return s.ringed() != nullptr; }, 200));
        QTest::keyClick(s.view.window(), Qt::Key_Down);
        QVERIFY(waitUntil([&] { return s.ringed() == bare; }));

        QVERIFY(s.view.click(s.item("field")));
        QVERIFY(waitUntil([&] { return s.ringed() == s.item("field"); }));

        QQuickItem *far = s.item("far");
        far->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(waitUntil([&] { return s.ringed() != s.item("field"); }));
        QCOMPARE(s.ringed(), nullptr);
        s.item("scroller")->setProperty("contentY", 280);
        QVERIFY(waitUntil([&] { return s.ringed() == far; }));
        QVERIFY(ViewFixture::itemsOutside(s.view.window()).isEmpty());
        far->setVisible(false);
        QVERIFY(waitUntil([&] { return s.ringed() == nullptr; }));
        QVERIFY(s.view.noWarnings());
    }

    // A control that hides with the keys on it, as a band that goes away a few seconds after it
    // came, gives them to the next control, which shows the ring: the keys never rest unseen.
    void theKeysLeaveAControlThatHides()
    {
        Shown s;
        QVERIFY(s.view.loadInline(kControls));
        QQuickItem *bare = s.item("bare");
        bare->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(waitUntil([&] { return s.ringed() == bare; }));
        bare->setVisible(false);
        QVERIFY2(waitUntil([&] { return s.view.window()->activeFocusItem() != bare; }),
            "the keys stay on a hidden control");
        QCOMPARE(s.view.window()->activeFocusItem(), s.item("field"));
        QVERIFY(waitUntil([&] { return s.ringed() == s.item("field"); }));
        QVERIFY(s.view.noWarnings());
    }
};

QTEST_MAIN(TestFocusRing)
#include "tst_FocusRing.moc"
