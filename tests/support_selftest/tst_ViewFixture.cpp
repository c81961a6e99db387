/*
 * Tests the view fixture with QML written in place: warnings are caught and handed over, data read
 * as markup is reported, and a grabbed picture has the right size, colour and folder. Each test
 * that loads a view makes a TestEnvironment before its ViewFixture, so the fixture is destroyed
 * first. A fixture fails its test for warnings still held at its end, so the tests that provoke
 * them take them out before returning.
 */
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QFileInfo>
#include <QImage>
#include <QTest>

using namespace kestrune::test;

class TestViewFixture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A view test must not pass over a broken binding or a script warning.
    void qmlWarningsAreCaught()
    {
        TestEnvironment env;
        ViewFixture view;
        QObject *root = view.loadInline("import QtQuick\n"
                                        "Rectangle {\n"
                                        "  width: 40; height: 30; color: 'red'\n"
                                        "  property int broken: noSuchThing.length\n"
                                        "  Component.onCompleted: console.warn('careful')\n"
                                        "}\n");
        QVERIFY(root);
        const QStringList warnings = view.takeWarnings();
        // The unknown name in the binding raises a ReferenceError, which with console.warn makes
        // two. Taking them emptied the list, so the count after the next load starts from zero.
        QCOMPARE(warnings.size(), 2);
        QVERIFY(warnings.join(QLatin1Char('\n')).contains(QLatin1String("noSuchThing")));
        QVERIFY(warnings.join(QLatin1Char('\n')).contains(QLatin1String("careful")));

        QVERIFY(!view.loadInline("import QtQuick\nNoSuchType {}\n"));
        QCOMPARE(view.takeWarnings().size(), 1);
    }

    // The plain-text rule flags every way a view can read data as markup, and nothing else.
    void plainTextRule_data()
    {
        // Each row is one QML item to be placed in a host whose name property plays the outside
        // data; fault says whether the rule must report it.
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<bool>("fault");
        QTest::newRow("data, format guessed") << QByteArray("Text { text: host.name }") << true;
        QTest::newRow("data, styled") << QByteArray("Text { text: host.name; textFormat: Text.StyledText }") << true;
        QTest::newRow("data through an alias")
            << QByteArray("Item { property alias shown: inner.text; shown: host.name; Text { id: inner } }") << true;
        QTest::newRow("data in an edit") << QByteArray("TextEdit { text: host.name; textFormat: TextEdit.RichText }")
                                         << true;
        QTest::newRow("data, plain") << QByteArray("Text { text: host.name; textFormat: Text.PlainText }") << false;
        QTest::newRow("fixed, guessed") << QByteArray("Text { text: \"Fixed\" }") << false;
        QTest::newRow("translated, guessed") << QByteArray("Text { text: qsTr(\"Fixed\") }") << false;
        // Has no text when loaded: plainTextRule() finds it by its objectName and then sets a text
        // with a tag in it.
        QTest::newRow("a tag set from outside") << QByteArray("Text { objectName: \"late\" }") << true;
        QTest::newRow("button drawing data itself")
            << QByteArray("Button { text: host.name }") << true;
        // The button's own text is still data, but what draws it is a Text in PlainText format,
        // and that decides.
        QTest::newRow("button with its own plain label")
            << QByteArray("Button { id: b; text: host.name; contentItem: Text { text: b.text; textFormat: Text.PlainText } }")
            << false;
        QTest::newRow("button with a fixed label") << QByteArray("Button { text: \"Go\" }") << false;
        QTest::newRow("check box drawing data itself") << QByteArray("CheckBox { text: host.name }") << true;
        // An escaped img passes here, while the raw one in the next row is a fault.
        QTest::newRow("Markdown view, its own markup")
            << QByteArray("MarkdownInlineText { markup: \"<span style=\\\"white-space:pre-wrap\\\">a <b>b</b> &lt;img&gt;</span>\" }")
            << false;
        QTest::newRow("Markdown view, markup of another")
            << QByteArray("MarkdownInlineText { markup: host.name + \"<img src=\\\"x.png\\\">\" }") << true;
    }
    void plainTextRule()
    {
        QFETCH(QByteArray, item);
        QFETCH(bool, fault);
        TestEnvironment env;
        ViewFixture view;
        // The host's brace stays open here and is closed after the row's item, which makes the
        // item its child and lets it use the id host.
        QObject *root = view.loadInline("import QtQuick\nimport QtQuick.Controls.Basic\nimport Kestrune\n"
                                        "Item { id: host; width: 200; height: 100; property string name: \"Ada\"\n"
            + item + "\n}\n");
        QVERIFY(root);
        if (QObject *late = view.findObject(QStringLiteral("late")))
            late->setProperty("text", QStringLiteral("a <img src=\"x.png\"> tag"));
        const QStringList faults = ViewFixture::plainTextFaults();
        // The two must be opposites: a row with a fault needs at least one report, a row without
        // needs none.
        QVERIFY2(faults.isEmpty() != fault, qPrintable(faults.join(u'\n')));
        // Gone before the fixture ends, which would report the same faults again; an image
        // tag read as markup also warns that its file cannot be opened.
        delete root;
        view.takeWarnings();
    }

    void grabsThePicture()
    {
        TestEnvironment env;
        ViewFixture view;
        QVERIFY(view.loadInline("import QtQuick\nRectangle { width: 40; height: 30; color: 'red' }\n"));
        QCOMPARE(view.window()->size(), QSize(40, 30));
        const QString path = view.grab(QStringLiteral("red"));
        QVERIFY(QFileInfo(path).path().endsWith(QLatin1String("test-output/tst_ViewFixture")));
        const QImage image(path);
        // Compares image pixels with the window's units, so the picture has to be saved at a scale
        // of one.
        QCOMPARE(image.size(), QSize(40, 30));
        QCOMPARE(image.pixelColor(20, 15), QColor(Qt::red));
    }
};

QTEST_MAIN(TestViewFixture)
#include "tst_ViewFixture.moc"
