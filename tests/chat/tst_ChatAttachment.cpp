/*
 * Checks how a file URL becomes a chat attachment and how the composer keeps its list of them. The
 * table in make_data() feeds make(), which creates a file of the wanted size, builds the
 * attachment and compares its fields. The remaining tests cover a web address, the bare media type
 * lookup, and adding and removing through a view model.
 */
#include "app/AppState.h"
#include "chat/ChatAttachment.h"
#include "chat/ChatViewModel.h"
#include "persistence/AppDatabase.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

class TestChatAttachment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void make_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size"); // -1: no file
        QTest::addColumn<bool>("made");
        QTest::addColumn<bool>("isImage");
        QTest::addColumn<QString>("mediaType");

        QTest::newRow("upper-case extension") << "photo.PNG" << qint64(10) << true << true << "image/png";
        // 20971520 is 20 × 1024 × 1024, the largest image size accepted; the next row adds one
        // byte and is refused.
        QTest::newRow("jpeg at the limit") << "a.jpeg" << qint64(20971520) << true << true << "image/jpeg";
        // make() returns early for a refused file, so the isImage and mediaType values of this row
        // are never compared.
        QTest::newRow("jpeg one byte over") << "b.jpg" << qint64(20971521) << false << true << "";
        // The size limit is for images only: this file is more than twice as large and still
        // accepted.
        QTest::newRow("large PDF has no limit") << "big.pdf" << qint64(50000000) << true << false << "";
        QTest::newRow("tiff is a file") << "scan.tiff" << qint64(5) << true << false << "";
        QTest::newRow("text") << "notes.txt" << qint64(5) << true << false << "";
        QTest::newRow("last extension only") << "archive.tar.gz" << qint64(5) << true << false << "";
        QTest::newRow("no extension") << "Makefile" << qint64(5) << true << false << "";
        QTest::newRow("heic") << "x.heic" << qint64(5) << true << true << "image/heic";
        // Size -1 skips creating the file. The attachment is still made from the name alone, with
        // a reported size of qMax(-1, 0) = 0.
        QTest::newRow("missing file") << "gone.webp" << qint64(-1) << true << true << "image/webp";
    }

    void make()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(bool, made);
        QFETCH(bool, isImage);
        QFETCH(QString, mediaType);
        TestEnvironment env;
        const QString path = env.root() + u'/' + name;
        // The block closes the file before the attachment is made from its path.
        if (size >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size)); // sparse: only the reported size matters here
        }
        const auto attachment = ChatAttachment::make(QUrl::fromLocalFile(path));
        QCOMPARE(attachment.has_value(), made);
        if (!made)
            return;
        QCOMPARE(attachment->fileName, name);
        QCOMPARE(attachment->isImage, isImage);
        // A missing media type and an empty one compare equal here, so the rows with "" do not
        // tell them apart.
        QCOMPARE(attachment->mediaType.value_or(QString()), mediaType);
        QCOMPARE(attachment->fileSize, qMax<qint64>(size, 0));
    }

    void webAddressIsRefused()
    {
        QVERIFY(!ChatAttachment::make(QUrl(QStringLiteral("https://example.com/a.png"))));
        // The lookup itself is case-sensitive, although make() accepts photo.PNG: a caller has to
        // lower the extension's case first.
        QCOMPARE(ChatAttachment::mediaTypeOf(QStringLiteral("PNG")), std::nullopt);
    }

    void addingTheSameAddressTwiceKeepsOne()
    {
        TestEnvironment env;
        ChatServices services;
        services.database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
        auto vm = ChatViewModel::create(std::nullopt, services);
        const QUrl a = QUrl::fromLocalFile(env.root() + QStringLiteral("/a.txt"));
        const QUrl b = QUrl::fromLocalFile(env.root() + QStringLiteral("/b.png"));
        // From a, a, the web address and b, only a and b stay, in the order first given. The
        // second call adds b again and the count remains 2.
        vm->composer()->addAttachments({a, a, QUrl(QStringLiteral("https://example.com/x")), b});
        vm->composer()->addAttachments({b});
        QCOMPARE(vm->composer()->attachments().size(), 2);
        QCOMPARE(vm->composer()->attachments().at(0).url, a);
        QCOMPARE(vm->composer()->attachments().at(1).url, b);
        // Removal goes by the attachment's id, not its position; b then moves up to index 0.
        vm->composer()->removeAttachment(vm->composer()->attachments().at(0).id);
        QCOMPARE(vm->composer()->attachments().size(), 1);
        QCOMPARE(vm->composer()->attachments().at(0).url, b);
    }
};

QTEST_GUILESS_MAIN(TestChatAttachment)
#include "tst_ChatAttachment.moc"
