/*
 * Checks that copying code leaves its plain text, and no other format, on the clipboard.
 */
#include "app/Clipboard.h"
#include "support/TestEnvironment.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

using namespace kestrune;

class tst_Clipboard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replacesEverythingWithOnePlainText();

private:
    test::TestEnvironment m_env;
};

void tst_Clipboard::replacesEverythingWithOnePlainText()
{
    auto *rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>old</b>"));
    rich->setImageData(QImage(4, 4, QImage::Format_RGB32));
    // The clipboard takes ownership of the data, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(rich);

    const QString code = QStringLiteral("int main() {\n    return 0;\n}\n");
    Clipboard::copyPlainText(code);
    const QMimeData *now = QGuiApplication::clipboard()->mimeData();
    // A leftover HTML or image format would let a paste bring back the old content.
    QCOMPARE(now->formats(), QStringList {QStringLiteral("text/plain")});
    QCOMPARE(now->text(), code);
}

QTEST_MAIN(tst_Clipboard)
#include "tst_Clipboard.moc"
