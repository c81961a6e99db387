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
        QCOMPARE(warnings.size(), 2);
        QVERIFY(warnings.join(QLatin1Char('\n')).contains(QLatin1String("noSuchThing")));
        QVERIFY(warnings.join(QLatin1Char('\n')).contains(QLatin1String("careful")));

        QVERIFY(!view.loadInline("import QtQuick\nNoSuchType {}\n"));
        QCOMPARE(view.takeWarnings().size(), 1);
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
        QCOMPARE(image.size(), QSize(40, 30));
        QCOMPARE(image.pixelColor(20, 15), QColor(Qt::red));
    }
};

QTEST_MAIN(TestViewFixture)
#include "tst_ViewFixture.moc"
