#include "app/Outcomes.h"
#include "support/ReaderListening.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A pane with a control before a list of rows and one after it, and a second pane beside it:
// what an outcome does to the rows is played by act().
const QByteArray kPanes = R"QML(
import QtQuick
import QtQuick.Controls.Basic
import Kestrune
Rectangle {
    width: 420
    height: 360
    property var place: null
    function keep(name) { place = Outcomes.remember(find(name)) }
    function find(name) {
        const all = [first, after, other, list]
        for (let i = 0; i < rows.count; ++i)
            all.push(rows.itemAt(i))
        return all.find(item => item && item.objectName === name) || null
    }
    function act(action) {
        if (action === "none")
            return
        if (action === "delete c") names.remove(2)
        if (action === "delete e") names.remove(4)
        if (action === "delete all") names.clear()
        if (action === "delete all and hide after") { names.clear(); after.visible = false }
        if (action === "hide c") rows.itemAt(2).visible = false
        if (action === "disable c") rows.itemAt(2).enabled = false
        if (action === "hide the pane") list.visible = false
        if (action === "focus other") other.forceActiveFocus()
        // As a dialog's close leaves them: on the window's content.
        if (action !== "focus other")
            list.Window.window.contentItem.forceActiveFocus()
    }
    ListModel {
        id: names
        ListElement { name: "a" }
        ListElement { name: "b" }
        ListElement { name: "c" }
        ListElement { name: "d" }
        ListElement { name: "e" }
    }
    Column {
        id: list
        objectName: "list"
        ThemedButton { id: first; objectName: "first"; text: "First" }
        Repeater {
            id: rows
            model: names
            ThemedButton { required property string name; objectName: name; text: name }
        }
        ThemedButton { id: after; objectName: "after"; text: "After" }
    }
    Column {
        x: 200
        ThemedButton { id: other; objectName: "other"; text: "Other" }
    }
}
)QML";

QList<QPair<QAccessible::Event, QString>> heard;

void listen(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::ObjectShow)
        return;
    QAccessibleInterface *node = event->accessibleInterface();
    if (node && node->role() == QAccessible::Notification)
        heard.append({event->type(), node->text(QAccessible::Name)});
}

} // namespace

// The one way an action's outcome is said, and where the keys land after it.
class TestOutcomes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The keys land on the control the action came from while it is there, else on the nearest
    // control after it and then before it, else on the first control of the part around it
    // still shown; never on nothing. A control chosen since keeps them.
    void keysLandOnAControl_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("landing");
        QTest::newRow("the control is still there") << "c" << "none" << "c";
        QTest::newRow("its row deleted") << "c" << "delete c" << "d";
        QTest::newRow("the last row deleted") << "e" << "delete e" << "after";
        QTest::newRow("every row deleted") << "c" << "delete all" << "after";
        QTest::newRow("nothing after it left") << "e" << "delete all and hide after" << "first";
        QTest::newRow("the control hidden") << "c" << "hide c" << "d";
        QTest::newRow("the control disabled") << "c" << "disable c" << "d";
        QTest::newRow("its whole pane hidden") << "c" << "hide the pane" << "other";
        QTest::newRow("a control chosen since") << "c" << "focus other" << "other";
    }
    void keysLandOnAControl()
    {
        QFETCH(QString, from);
        QFETCH(QString, action);
        QFETCH(QString, landing);
        ViewFixture view;
        QObject *root = view.loadInline(kPanes);
        QVERIFY(root);
        QQuickWindow *window = view.window();
        view.find(from)->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(QMetaObject::invokeMethod(root, "keep", Q_ARG(QVariant, from)));
        QVERIFY(QMetaObject::invokeMethod(root, "act", Q_ARG(QVariant, action)));
        auto *place = root->property("place").value<KeysPlace *>();
        QVERIFY(place);
        QQuickItem *landed = place->restore(Qt::TabFocusReason);
        QVERIFY(landed);
        QCOMPARE(landed->objectName(), landing);
        QVERIFY(waitUntil([&] { return window->activeFocusItem() == landed; }));
        QVERIFY(view.noWarnings());
    }

    // An outcome is said through the window's one notification, shown after a moment so that a
    // focus change of the same turn is said first; words asked for meanwhile are said together,
    // and nothing is said for no words.
    void saidAsTheWindowsNotification()
    {
        ViewFixture view;
        QVERIFY(view.loadInline(kPanes));
        heard.clear();
        const ReaderListening listening(listen);
        QQuickItem *row = view.find(QStringLiteral("c"));
        Outcomes::say(row, QString());
        Outcomes::say(row, QStringLiteral("Deleted “c”"));
        Outcomes::say(view.find(QStringLiteral("other")), QStringLiteral("Copied"));
        QVERIFY(waitUntil([&] { return !heard.isEmpty(); }));
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard.first().second, QStringLiteral("Deleted “c”. Copied"));
        QQuickItem *notice = Outcomes::notice(view.window(), nullptr, false);
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(QAccessible::queryAccessibleInterface(notice)->role(), QAccessible::Notification);

        // The same words again are said again.
        Outcomes::say(row, QStringLiteral("Copied"));
        QVERIFY(waitUntil([&] { return heard.size() == 2; }));
        QCOMPARE(heard.last().second, QStringLiteral("Copied"));
        int notices = 0;
        for (QQuickItem *child : view.window()->contentItem()->childItems())
            notices += child->objectName() == QLatin1String("outcomeNotice");
        QCOMPARE(notices, 1);
        QVERIFY(view.noWarnings());
    }
};

QTEST_MAIN(TestOutcomes)
#include "tst_Outcomes.moc"
