/*
 * Sends messages through a chat view model's composer against a scripted provider and checks that
 * one send tells the same story everywhere: the displayed row, the stored message, the run's label
 * and the request the model received. A table names the text and the attachments. The test turns
 * each attachment into a real file, FIFO or link under the fixture's root, attaches it, may change
 * it on disk, and only then sends. A second test covers sends that must leave the typed text
 * alone.
 */
#include "ChatViewModelFixture.h"
#include "chat/ChatComposer.h"
#include "core/Delay.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

// Each test, and each data row, builds its own ChatFixture, so rows share nothing but the delay
// scale.
class TestChatComposer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Delay::setScale(0.001); }

    // The composed message, its row and the run's label.
    void sending_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("attach"); // name:kind
        // Expected blocks in stored order, written text:words or image:mediaType:fileName. %DIR%
        // stands for the fixture's root, which does not exist yet when the table is built.
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("label");

        // Used when there are images but neither typed text nor files. It stays even if the image
        // itself is dropped at send time.
        const QString images = QStringLiteral("text:The user attached these images. Please analyze them.");
        QTest::newRow("trimmed text") << "  hello  " << QStringList {} << QStringList {"text:hello"} << "hello"
                                      << "hello";
        // With no typed text the label falls back to a fixed one, although the row shows the file
        // names.
        QTest::newRow("one file, no text")
            << "" << QStringList {"a.txt:text"}
            << QStringList {"text:The user attached these files:\n%DIR%/a.txt\n\nPlease read and process them."}
            << "[a.txt]"
            << "Agent run";
        QTest::newRow("text and two files")
            << "sum up" << QStringList {"a.txt:text", "b.md:text"}
            << QStringList {"text:sum up\n\n[Attached files:\n%DIR%/a.txt\n%DIR%/b.md]"} << "sum up\n[a.txt, b.md]"
            << "sum up";
        QTest::newRow("one image, no text")
            << "" << QStringList {"x.png:png"} << QStringList {images, "image:image/png:x.png"} << "[x.png]"
            << "Agent run";
        QTest::newRow("text and an image")
            << "what is this" << QStringList {"x.png:png"} << QStringList {"text:what is this", "image:image/png:x.png"}
            << "what is this\n[x.png]"
            << "what is this";
        // The sentence about the files already gives the message a text, so the one about images
        // is not added.
        QTest::newRow("file and image, no text")
            << "" << QStringList {"a.txt:text", "x.png:png"}
            << QStringList {"text:The user attached these files:\n%DIR%/a.txt\n\nPlease read and process them.",
                   "image:image/png:x.png"}
            << "[a.txt, x.png]"
            << "Agent run";
        // The file vanishes between attaching and sending. The send still goes through, without an
        // image block, and the row keeps the name.
        QTest::newRow("image deleted after attaching")
            << "" << QStringList {"x.png:deleted"} << QStringList {images} << "[x.png]"
            << "Agent run";
        // Opening a FIFO for reading blocks until a writer appears, so a plain open here would
        // hang the send.
        QTest::newRow("FIFO named like an image")
            << "" << QStringList {"x.png:fifo"} << QStringList {images} << "[x.png]"
            << "Agent run";
        QTest::newRow("image grown past the limit")
            << "" << QStringList {"x.png:grown"} << QStringList {images} << "[x.png]"
            << "Agent run";
        // The media type follows the bytes: a png name with JPEG content is sent as image/jpeg.
        QTest::newRow("JPEG named png") << "" << QStringList {"x.png:jpeg"}
                                        << QStringList {images, "image:image/jpeg:x.png"} << "[x.png]"
                                        << "Agent run";
        QTest::newRow("text file named png") << "" << QStringList {"x.png:text"} << QStringList {images} << "[x.png]"
                                             << "Agent run";
        // Files under /proc report size 0 yet give bytes when read, so a size check alone says
        // nothing about this one.
        QTest::newRow("link named png to the process environment")
            << "" << QStringList {"x.png:environ"} << QStringList {images} << "[x.png]"
            << "Agent run";
        QTest::newRow("link named png to a FIFO")
            << "" << QStringList {"x.png:fifolink"} << QStringList {images} << "[x.png]"
            << "Agent run";
        // Links are followed to the content, but the block carries the link's name, x.png, not the
        // target's.
        QTest::newRow("link named png to a PNG elsewhere")
            << "" << QStringList {"x.png:pnglink"} << QStringList {images, "image:image/png:x.png"} << "[x.png]"
            << "Agent run";
        QTest::newRow("HEIC") << "" << QStringList {"x.heic:heic"} << QStringList {images, "image:image/heic:x.heic"}
                              << "[x.heic]"
                              << "Agent run";
        QTest::newRow("unrecognised bytes named heic")
            << "" << QStringList {"x.heic:binary"} << QStringList {images} << "[x.heic]"
            << "Agent run";
        // The limit is inclusive: exactly maxImageBytes is sent, while the grown case, one byte
        // more, is dropped.
        QTest::newRow("image of exactly the limit")
            << "" << QStringList {"x.png:limit"} << QStringList {images, "image:image/png:x.png"} << "[x.png]"
            << "Agent run";
        // 8 × 10 digits plus "tail" make 84 characters. The label keeps the first 80, so "tail" is
        // cut there but stays in the message and the row.
        const QString longText = QStringLiteral("0123456789").repeated(8) + QStringLiteral("tail");
        QTest::newRow("long text") << longText << QStringList {} << QStringList {"text:" + longText} << longText
                                   << longText.left(80);
    }

    void sending()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, attach);
        QFETCH(QStringList, blocks);
        QFETCH(QString, row);
        QFETCH(QString, label);
        ChatFixture f;
        // These few leading bytes are enough for an image block, so no case needs a complete
        // picture.
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
        const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000");
        QList<QUrl> urls;
        QStringList deleteAfter;
        QStringList growAfter;
        for (const QString &entry : std::as_const(attach)) {
            const QString name = entry.section(u':', 0, 0);
            const QString kind = entry.section(u':', 1);
            const QString path = f.env.root() + u'/' + name;
            if (kind == QStringLiteral("text"))
                f.file(name, "plain words\n");
            else if (kind == QStringLiteral("jpeg"))
                f.file(name, jpeg);
            else if (kind == QStringLiteral("fifo"))
                QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            else if (kind == QStringLiteral("environ"))
                QVERIFY(QFile::link(QStringLiteral("/proc/self/environ"), path));
            else if (kind == QStringLiteral("fifolink")) {
                QVERIFY(::mkfifo(QFile::encodeName(path + QStringLiteral(".fifo")).constData(), 0600) == 0);
                QVERIFY(QFile::link(path + QStringLiteral(".fifo"), path));
            } else if (kind == QStringLiteral("pnglink")) {
                // The target's name has no image extension, so only the link's name and the
                // target's bytes can mark it as an image.
                f.file(QStringLiteral("elsewhere.bin"), png);
                QVERIFY(QFile::link(f.env.root() + QStringLiteral("/elsewhere.bin"), path));
            } else if (kind == QStringLiteral("heic"))
                f.file(name, QByteArray::fromHex("0000001866747970686569630000000068656963"));
            else if (kind == QStringLiteral("binary"))
                f.file(name, QByteArray::fromHex("00010203fffe0a0d"));
            else
                f.file(name, png);
            // Deleted, grown, limit and png files all start with the same PNG bytes from the last
            // branch. Deleting and growing are only noted here, because they must happen after
            // attaching.
            if (kind == QStringLiteral("deleted"))
                deleteAfter.append(path);
            if (kind == QStringLiteral("grown"))
                growAfter.append(path);
            if (kind == QStringLiteral("limit"))
                QVERIFY(QFile::resize(path, ChatAttachment::maxImageBytes));
            urls.append(QUrl::fromLocalFile(path));
        }
        f.provider->enqueue(ScriptedReply::text(QStringLiteral("ok")));
        auto vm = f.make();
        vm->composer()->addAttachments(urls);
        // Every kind is accepted as an attachment, FIFOs and false names included. What becomes an
        // image block shows only in the stored message.
        QCOMPARE(vm->composer()->attachments().size(), attach.size());
        // These changes fall between attaching and sending, so a result remembered from attach
        // time would give the wrong blocks.
        for (const QString &path : std::as_const(deleteAfter))
            QVERIFY(QFile::remove(path));
        for (const QString &path : std::as_const(growAfter))
            QVERIFY(QFile::resize(path, ChatAttachment::maxImageBytes + 1));
        QVERIFY(sendAndWait(*vm, text));

        QCOMPARE(vm->displayMessages().first().textContent(), row);
        QVERIFY(vm->composer()->inputText().isEmpty());
        QVERIFY(vm->composer()->attachments().isEmpty());
        // The user's message is the first one stored; the reply comes after it.
        const Message stored = f.stored(vm->conversation()->session()->id).first();
        // Flattens the blocks into the table's notation, so one comparison covers their kind,
        // content and order.
        QStringList got;
        for (const ContentBlock &block : stored.content) {
            if (const auto *t = std::get_if<TextBlock>(&block))
                got.append(QStringLiteral("text:") + t->text);
            else if (const auto *image = std::get_if<ImageBlock>(&block))
                got.append(QStringLiteral("image:%1:%2").arg(image->mediaType, image->fileName.value_or(QString())));
        }
        // The fetched list is a local copy, so filling in the root does not alter the table.
        for (QString &expected : blocks)
            expected.replace(QStringLiteral("%DIR%"), f.env.root());
        QCOMPARE(got, blocks);
        QCOMPARE(latestRun(f.db).label, label);
        // The model got the same message.
        QCOMPARE(f.provider->requests().first().messages.last().content, stored.content);
    }

    // Covers two sends that do nothing: one with only white space, one while a reply is still
    // streaming. In both the input must stay exactly as typed.
    void nothingToSendOrAlreadyStreaming()
    {
        ChatFixture f;
        // A reply that never finishes keeps the first run active, so the second send is sure to
        // meet it.
        f.provider->enqueue(ScriptedReply::stalling());
        auto vm = f.make();
        vm->composer()->setInputText(QStringLiteral(" \n\t "));
        vm->send();
        QCOMPARE(vm->composer()->inputText(), QStringLiteral(" \n\t "));
        // A refused send must not leave an empty conversation behind: the session comes with the
        // first real message.
        QVERIFY(!vm->conversation()->session());

        vm->composer()->setInputText(QStringLiteral("first"));
        vm->send();
        vm->composer()->setInputText(QStringLiteral("second"));
        vm->send();
        QCOMPARE(vm->composer()->inputText(), QStringLiteral("second"));
        // Only "first" has a row; "second" is still in the input.
        QCOMPARE(vm->displayMessages().size(), 1);
        // The scripted reply never ends by itself, so the run is stopped before the view model and
        // fixture are destroyed.
        vm->runs()->stop();
    }
};

QTEST_GUILESS_MAIN(TestChatComposer)
#include "tst_ChatComposer.moc"
