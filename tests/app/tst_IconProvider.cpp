/*
 * Asks IconProvider for images by ids of the form symbol/rrggbb and reads the pixels back, to
 * check that each listed symbol is drawn in its colour and that an unknown one gives a transparent
 * image.
 */
#include "app/IconProvider.h"

#include <QTest>

using namespace kestrune;

class TestIconProvider : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every symbol of the table is bundled and drawn in the colour asked for.
    void everySymbolDrawsInItsColour()
    {
        IconProvider provider;
        const QStringList symbols = IconProvider::symbols();
        QVERIFY(symbols.contains(QStringLiteral("arrow.triangle.2.circlepath")));
        for (const QString &symbol : symbols) {
            QSize size;
            const QImage image = provider.requestImage(symbol + QStringLiteral("/ff8000"), &size, QSize(32, 32));
            QCOMPARE(size, QSize(32, 32));
            int inked = 0;
            bool otherColour = false;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // Antialiased edges are partly transparent and their colour can be rounded, so
                    // only nearly opaque pixels are compared.
                    if (pixel.alpha() < 200)
                        continue;
                    ++inked;
                    otherColour |= pixel.red() != 0xff || pixel.green() != 0x80 || pixel.blue() != 0;
                }
            }
            // More than 20 of the 1024 pixels must be solid, which catches a blank image that the
            // colour check alone would pass.
            QVERIFY2(inked > 20, qPrintable(symbol));
            QVERIFY2(!otherColour, qPrintable(symbol));
        }
    }

    void unknownSymbolIsBlank()
    {
        IconProvider provider;
        // Must come before the request; the test also fails if this warning is never logged.
        QTest::ignoreMessage(QtWarningMsg, "IconProvider: no symbol named no.such.symbol");
        const QImage image = provider.requestImage(QStringLiteral("no.such.symbol/000000"), nullptr, QSize());
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(image.pixelColor(8, 8).alpha(), 0);
    }
};

QTEST_MAIN(TestIconProvider)
#include "tst_IconProvider.moc"
