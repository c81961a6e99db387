/*
 * Drives the folder dialog in a real QQuickWindow, from a store's request to the store's list.
 * requestAccess() goes through the function that chooser() supplies, the dialog then appears as
 * chooser.dialog(), and the test answers it by setting properties and invoking accept or reject.
 * The answer travels back to the store and dialog() becomes null again. These steps finish in the
 * event loop, so each is awaited with waitUntil before its result is checked. A second case
 * measures where the dialog's buttons are drawn.
 */
#include "app/FolderDialogChooser.h"
#include "app/UiEngine.h"
#include "core/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Refers to the statically linked QML plugin so that the linker keeps it and the engine can find
// the module's types.
Q_IMPORT_QML_PLUGIN(KestrunePlugin)

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The drawn button with `text` anywhere in the window's scene, popups included.
QQuickItem *buttonWithText(QQuickItem *item, const QString &text)
{
    // The class is matched by name because Qt keeps its header private. isVisible() is also false
    // when a parent is hidden, so buttons of a closed popup are passed over.
    if (item->inherits("QQuickAbstractButton") && item->isVisible() && item->property("text").toString() == text)
        return item;
    // Follows visual children rather than QObject children, which is how items shown inside a
    // popup are reached from the window's root.
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = buttonWithText(child, text))
            return found;
    }
    return nullptr;
}

// The same depth-first walk by object name, but without a visibility test, so it can return a
// hidden item. Gives null when no item matches.
QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// The grant button's folder dialog, driven as the user would confirm or cancel it.
class TestFolderDialogChooser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test drops this setting after each test function, so it is made anew before each one. A
    // QML binding error, which is only logged as a warning, thus fails the test.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void confirmingGrantsTheFolder_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }

    void confirmingGrantsTheFolder()
    {
        QFETCH(bool, confirm);
        TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/project");
        QDir().mkpath(folder);
        QQuickWindow window;
        window.resize(640, 480);
        window.show();
        FolderDialogChooser chooser(UiEngine::shared(), &window);
        FolderAccessStore store;
        store.setChooser(chooser.chooser());
        QSignalSpy writes(&UserSettings::instance(), &UserSettings::changed);

        store.requestAccess();
        QVERIFY(waitUntil([&] { return chooser.dialog() != nullptr; }));
        QObject *dialog = chooser.dialog();
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Grant Folder Access"));
        QCOMPARE(dialog->property("acceptLabel").toString(), QStringLiteral("Grant Access"));
        // The dialog object exists before it is shown, so its visibility is awaited separately
        // before it is answered.
        QVERIFY(waitUntil([&] { return dialog->property("visible").toBool(); }));

        if (confirm) {
            // The folder has to be selected before accept, which reports the current selection.
            dialog->setProperty("selectedFolder", QUrl::fromLocalFile(folder));
            QMetaObject::invokeMethod(dialog, "accept");
            QVERIFY(waitUntil([&] { return !store.folders().isEmpty(); }));
            QCOMPARE(store.folders(), QList<QUrl> {QUrl::fromLocalFile(folder)});
            QCOMPARE(writes.count(), 1);
        } else {
            QMetaObject::invokeMethod(dialog, "reject");
            // A cancel changes nothing in the store that could be awaited. The dialog going away
            // marks the end of the request, and only then do an empty list and zero writes mean
            // anything.
            QVERIFY(waitUntil([&] { return chooser.dialog() == nullptr; }));
            QCOMPARE(store.folders(), QList<QUrl>());
            QCOMPARE(writes.count(), 0);
        }
        QVERIFY(waitUntil([&] { return chooser.dialog() == nullptr; }));
    }

    // In a window of the chat window's default or smallest size the dialog's buttons are drawn
    // whole.
    void buttonsInsideTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(680, 480);
        QTest::newRow("smallest") << QSize(500, 300);
    }
    void buttonsInsideTheWindow()
    {
        QFETCH(QSize, size);
        TestEnvironment env;
        QQuickWindow window;
        window.resize(size);
        window.show();
        FolderDialogChooser chooser(UiEngine::shared(), &window);
        FolderAccessStore store;
        store.setChooser(chooser.chooser());
        store.requestAccess();
        QVERIFY(waitUntil([&] { return chooser.dialog() && chooser.dialog()->property("visible").toBool(); }));
        QQuickItem *root = window.contentItem();
        // Qt's dialog is a popup whose placement keeps it inside the window's margins.
        QQuickItem *list = nullptr;
        // The lambda assigns list as it searches, so the item found is at hand for the next check.
        QVERIFY(waitUntil([&] { return (list = findNamed(root, QStringLiteral("folderDialogListView"))) != nullptr; }));
        // The context object is the root of the QML component that declares the list, here the
        // popup, which is how its margins can be read.
        QCOMPARE(qmlContext(list)->contextObject()->property("margins").toReal(), 8.0);
        // Scene coordinates start at the window's top left corner, so this rectangle and the
        // mapped buttons compare directly; the smallest row gives 0,0 to 500,300.
        const QRectF inside(QPointF(0, 0), window.size());
        for (const QString &text : {QStringLiteral("Grant Access"), QStringLiteral("Cancel")}) {
            QQuickItem *button = nullptr;
            QRectF drawn;
            // Starts empty, so a button has to be measured at the same place at least twice before
            // it counts as still.
            QRectF last;
            // Measured once the popup has been laid out and placed and stays put.
            QVERIFY2(waitUntil([&] {
                button = buttonWithText(root, text);
                if (!button)
                    return false;
                // Rendering a frame forces pending layout to be carried out, so the geometry read
                // next is current. The image itself is not used.
                window.grabWindow();
                drawn = button->mapRectToScene(QRectF(QPointF(0, 0), button->size()));
                const bool still = drawn == last && button->isVisible();
                last = drawn;
                // Runs the event loop between two measurements, giving a popup that is still
                // moving time to show a difference.
                QTest::qWait(20);
                return still && button->height() > 0;
            }),
                qPrintable(text));
            QVERIFY2(inside.contains(drawn),
                qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                               .arg(text)
                               .arg(drawn.x())
                               .arg(drawn.y())
                               .arg(drawn.width())
                               .arg(drawn.height())));
        }
        // Ends the open request while the window, the chooser and the store still exist.
        QMetaObject::invokeMethod(chooser.dialog(), "reject");
        QVERIFY(waitUntil([&] { return chooser.dialog() == nullptr; }));
    }
};

QTEST_MAIN(TestFolderDialogChooser)
#include "tst_FolderDialogChooser.moc"
