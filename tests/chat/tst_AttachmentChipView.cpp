/*
 * Loads two file chips, a folder chip and a waveform into one inline scene, then reads them back
 * through object names and QML properties. The checks share that one window, so order matters: the
 * resting colour is read before the pointer moves, and the remove click comes last. That click
 * travels from the button through the chip's removeRequested signal to a counter on the root,
 * which the test reads.
 */
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

// The chips of the next message's context, and the recording waveform beside them.
class TestAttachmentChipView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }

    void chips()
    {
        TestEnvironment env;
        ViewFixture view;
        // Only the PDF chip's handler raises `removed`, so a count of 1 at the end ties the click
        // to that chip.
        QObject *root = view.loadInline(QByteArray(
            "import QtQuick\n"
            "import Kestrune\n"
            "Rectangle {\n"
            "    width: 520; height: 40\n"
            "    color: Theme.background\n"
            "    property int removed: 0\n"
            "    Row {\n"
            "        x: 8; y: 8; spacing: 6\n"
            "        AttachmentChipView { objectName: \"image\"; fileName: \"holiday.png\"; isImage: true }\n"
            "        AttachmentChipView { objectName: \"pdf\"; fileName: "
            "\"a-very-long-quarterly-report-with-appendices-final-v7.pdf\"; onRemoveRequested: removed++ }\n"
            "        FolderChipView { objectName: \"folder\"; url: \"file:///home/me/My%20Projects/kestrune/\" }\n"
            "        VoiceWaveformView {}\n"
            "    }\n"
            "}\n"));
        QVERIFY(root);
        QCOMPARE(view.findObject(QStringLiteral("image"))->property("symbol").toString(), QStringLiteral("photo"));
        QObject *pdf = view.findObject(QStringLiteral("pdf"));
        QCOMPARE(pdf->property("symbol").toString(), QStringLiteral("doc"));
        // The same inner names occur in more than one chip, so each search is limited to the chip
        // passed as the second argument.
        QQuickItem *label = view.find(QStringLiteral("chipLabel"), pdf);
        QCOMPARE(label->property("lineCount").toInt(), 1);
        QVERIFY(label->property("truncated").toBool());
        QCOMPARE(pdf->property("helpText").toString(),
            QStringLiteral("a-very-long-quarterly-report-with-appendices-final-v7.pdf"));

        QObject *folder = view.findObject(QStringLiteral("folder"));
        // The label is the last folder name despite the trailing slash, while the help text keeps
        // the slash and shows %20 as a space.
        QCOMPARE(view.text(QStringLiteral("chipLabel"), folder), QStringLiteral("kestrune"));
        QCOMPARE(folder->property("helpText").toString(), QStringLiteral("/home/me/My Projects/kestrune/"));
        QQuickItem *folderRemove = view.find(QStringLiteral("chipRemoveButton"), folder);
        QCOMPARE(accessibleName(folderRemove), QStringLiteral("Remove kestrune from context"));

        // Hovering darkens the capsule; the remove button calls back.
        const QColor rest = pdf->property("color").value<QColor>();
        auto *pdfItem = qobject_cast<QQuickItem *>(pdf);
        // mouseMove takes window coordinates, and this chip is second in the row, so the point 10
        // px inside its left edge has to be mapped first.
        QTest::mouseMove(view.window(), pdfItem->mapToScene(QPointF(10, pdfItem->height() / 2)).toPoint());
        QTRY_VERIFY(pdf->property("color").value<QColor>().alphaF() > rest.alphaF() + 0.05);
        view.grab(QStringLiteral("chips"));
        QVERIFY(view.click(view.find(QStringLiteral("chipRemoveButton"), pdf)));
        QCOMPARE(root->property("removed").toInt(), 1);
        QVERIFY(view.noWarnings());
    }

private:
    static QString accessibleName(QQuickItem *item)
    {
        // An item without an accessible interface gives an empty name, so the comparison fails
        // instead of a null pointer being followed.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        return iface ? iface->text(QAccessible::Name) : QString();
    }
};

QTEST_MAIN(TestAttachmentChipView)
#include "tst_AttachmentChipView.moc"
