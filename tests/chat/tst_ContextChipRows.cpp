/*
 * Pastes images and drops files and folders into a shown chat window, then checks what becomes of
 * them in the composer, on disk, in the chips and in the request a provider client sends. Input
 * goes through the clipboard, key presses and drag events, and results are read back from the view
 * model and the QML items by object name. The sending test swaps in a client that talks to a
 * loopback server, so the bytes of the request can be searched. The clipboard, the user settings
 * and the folder of pasted images are shared by the tests of the process, so what one leaves there
 * can reach the next.
 */
#include "ShownChat.h"
#include "core/AppConstants.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/PastedImages.h"
#include "persistence/SessionDeletions.h"
#include "providers/AnthropicProvider.h"
#include "providers/GeminiProvider.h"
#include "providers/OllamaProvider.h"
#include "providers/OpenAIProvider.h"
#include "providers/ZunfaProvider.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordedStream.h"
#include "support/SaidOutcome.h"

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

namespace {

// A PNG of a few red pixels.
QByteArray smallPng()
{
    // QBuffer writes straight into the byte array and has to be open before save() can encode into
    // it. The sending test later looks for the Base64 of exactly these bytes in the request body.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The real client of `format` for the provider `id`, talking to `server`.
ModelProviderPtr servedClient(const QString &id, const QString &format, const QString &name, const QUrl &url)
{
    // The format picks the class while the id is passed through unchanged, so "groq" with the
    // format "openai" gives an OpenAIProvider that carries the id "groq". The last two classes are
    // built without a key argument, and a format that matches none of the names falls through to
    // Ollama.
    if (format == QLatin1String("anthropic"))
        return std::make_shared<AnthropicProvider>(id, name, QStringLiteral("k"), url);
    if (format == QLatin1String("openai"))
        return std::make_shared<OpenAIProvider>(id, name, QStringLiteral("k"), url);
    if (format == QLatin1String("gemini"))
        return std::make_shared<GeminiProvider>(id, name, QStringLiteral("k"), url);
    if (format == QLatin1String("zunfa"))
        return std::make_shared<ZunfaProvider>(id, name, url);
    return std::make_shared<OllamaProvider>(id, name, url);
}

} // namespace

// What goes with the message in a shown chat window: pasted images, dropped files and folders,
// and the chips that show them.
class TestContextChipRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function and each of its data rows, and
    // cleanup() runs even after a failed check.
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

    // An image pasted alone becomes an image attachment kept in a file of its own; a paste that
    // holds text is the field's, and an image over the size limit is refused without a trace.
    void pastedImageBecomesAnAttachment_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attached");
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QTest::newRow("a screenshot") << png << QString() << true;
        QTest::newRow("text with an image") << png << QStringLiteral("words") << false;
        // The padding alone is as long as the limit, so the whole is over it by the length of the
        // PNG in front. The data still begins as a PNG does, which leaves the size as what sets
        // this row apart from the first.
        QTest::newRow("over the limit") << png + QByteArray(ChatAttachment::maxImageBytes, 'x') << QString() << false;
    }
    void pastedImageBecomesAnAttachment()
    {
        QFETCH(QByteArray, png);
        QFETCH(QString, text);
        QFETCH(bool, attached);
        ShownChat c;
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        // The clipboard takes ownership of the mime data in setMimeData(), so it is made with new
        // and not deleted here.
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        // Text is set just for the row that has some, so that the other rows offer no text format
        // at all, not even an empty one.
        if (!text.isEmpty())
            mime->setText(text);
        QGuiApplication::clipboard()->setMimeData(mime);
        c.key(Qt::Key_V, Qt::ControlModifier);
        // One comparison serves the three rows: "words" has to land in the field, and a paste
        // without text has to leave the field empty.
        QCOMPARE(c.vm().composer()->inputText(), text);
        const QDir folder(AppConstants::appSupportDirectory() + QStringLiteral("/Pasted Images"));
        // A folder that does not exist lists as empty, so a refused image passes whether or not
        // the folder was ever made. The count below takes in the whole folder, so a file left
        // there by an earlier row or test would break it.
        const QStringList kept = folder.entryList(QDir::Files);
        QCOMPARE(c.vm().composer()->attachmentCount(), attached ? 1 : 0);
        QCOMPARE(kept.size(), attached ? 1 : 0);
        // The refused rows end here, as first() must not be called on an empty list.
        if (!attached)
            return;
        const ChatAttachment &attachment = c.vm().composer()->attachments().first();
        QVERIFY(attachment.isImage);
        QCOMPARE(attachment.fileName, kept.first());
        QVERIFY(kept.first().startsWith(QStringLiteral("Pasted image ")));
        // The file holds the pasted bytes as they came, not the picture encoded anew.
        QCOMPARE(attachment.readImage()->bytes, png);
        QVERIFY(c.visible(QStringLiteral("attachmentChips")));
    }

    // A pasted image's file lives while something can still send it: removing its chip removes
    // the file; once sent it moves into its conversation's folder and goes when that does.
    void pastedImageFileGoesWithItsChipOrItsConversation()
    {
        ShownChat c;
        c.f.provider->enqueue(ScriptedReply::text(QStringLiteral("A red square.")));
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QDir folder(PastedImages::directory());
        // Offers a decoded image, where the test above offers ready PNG bytes. Each paste needs a
        // new QMimeData, because the clipboard owns the one it was given and deletes it when the
        // next one comes.
        const auto paste = [&] {
            auto *mime = new QMimeData;
            mime->setImageData(image);
            QGuiApplication::clipboard()->setMimeData(mime);
            c.key(Qt::Key_V, Qt::ControlModifier);
        };

        paste();
        QCOMPARE(c.vm().composer()->attachmentCount(), 1);
        // The path is copied out now, since the attachment it comes from is gone once the chip is
        // removed.
        const QString unsent = c.vm().composer()->attachments().first().url.toLocalFile();
        QVERIFY(QFileInfo(unsent).isFile());
        QQuickItem *chip = nullptr;
        // The chip's item may not exist yet right after the paste, so the lookup is repeated until
        // it is found and visible, and the assignment keeps the item for the next line.
        QTRY_VERIFY((chip = c.view.find(QStringLiteral("attachmentChip0"))) && chip->isVisible());
        QQuickItem *remove = c.view.find(QStringLiteral("chipRemoveButton"), chip);
        // The chip row pushes the column up as it comes: click once the button has come to rest.
        QPointF last(-1, -1);
        // exchange() stores the new position and returns the one before, so the check holds once
        // two readings in a row agree. With y at 100, 90 and 90 it passes on the third; the start
        // value of (-1, -1) keeps the first reading from passing by itself.
        QTRY_VERIFY(std::exchange(last, remove->mapToScene(QPointF(0, 0))) == last);
        QVERIFY(c.view.click(remove));
        QCOMPARE(c.vm().composer()->attachmentCount(), 0);
        QVERIFY(!QFileInfo::exists(unsent));

        c.field()->forceActiveFocus(); // the clicked button had taken it
        paste();
        const QString sent = c.vm().composer()->attachments().first().url.toLocalFile();
        c.key(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !c.vm().runs()->hasActiveRun(); }));
        const QUuid session = c.vm().conversation()->session()->id;
        // The expected place is a subfolder named by the conversation's id without braces, with
        // the file name kept from the paste. Only the name is taken from the old path, as the file
        // has moved away from there.
        const QString kept
            = folder.filePath(session.toString(QUuid::WithoutBraces) + u'/' + QFileInfo(sent).fileName());
        QVERIFY(QFileInfo(kept).isFile());
        // QDir::Files leaves out subfolders, so the conversation's own folder does not count. An
        // empty list shows that the file was moved and not copied.
        QVERIFY(folder.entryList(QDir::Files).isEmpty());

        // A paste still being composed elsewhere is no conversation's, and stays.
        paste();
        const QString composing = c.vm().composer()->attachments().first().url.toLocalFile();
        // Three things are told apart after this: the sent file and its folder have to go, while
        // the file of the paste still in the composer has to stay.
        SessionDeletions::deleteAll(c.f.db);
        QVERIFY(!QFileInfo::exists(kept));
        QVERIFY(!QFileInfo::exists(QFileInfo(kept).absolutePath()));
        QVERIFY(QFileInfo(composing).isFile());
    }

    // A pasted image reaches the model as an image wherever the provider's format carries
    // images. Where it does not, the chip and a line under the chips say so before the message
    // goes, and the user's row names it as not sent; a file attached beside it arrives either way.
    void pastedImageSentOrSaidNotToBe_data()
    {
        // An empty refusedBy means that the image has to be sent. A name there turns around the
        // checks on the notice, the chip, the request body and the user's row.
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("refusedBy"); // the provider's name where images are left out
        QTest::newRow("Anthropic") << "anthropic"
                                   << "anthropic"
                                   << "";
        QTest::newRow("OpenAI") << "openai"
                                << "openai"
                                << "";
        // The one row whose provider id differs from its format: the request is built in the
        // OpenAI format under another id.
        QTest::newRow("Groq, in the OpenAI format") << "groq"
                                                    << "openai"
                                                    << "";
        QTest::newRow("Gemini") << "gemini"
                                << "gemini"
                                << "Google Gemini";
        QTest::newRow("Ollama") << "ollama"
                                << "ollama"
                                << "Ollama (Local)";
        QTest::newRow("Zunfa") << "zunfa"
                               << "zunfa"
                               << "Zunfa Local Server";
    }
    void pastedImageSentOrSaidNotToBe()
    {
        QFETCH(QString, provider);
        QFETCH(QString, format);
        QFETCH(QString, refusedBy);
        // A failed check returns from the function at once, so the setting is removed by a guard.
        // Left behind, the choice of provider would carry over into the next row.
        const auto restore = qScopeGuard([] { UserSettings::instance().remove(SettingsKeys::selectedProvider); });
        LoopbackHttpServer server;
        // The Ollama recording is one JSON object per line, while the others are server-sent
        // events, so the content type and the fixture's file name have to change together.
        const bool lines = format == QLatin1String("ollama");
        server.respondAlways(
            LoopbackHttpServer::Response::inPieces(200, lines ? "application/x-ndjson" : "text/event-stream",
                {RecordedStream::fixture(
                    format, lines ? QStringLiteral("text_only.ndjson") : QStringLiteral("text_only.sse"))}));
        // refusedBy doubles as the client's display name, so the clients that take images have an
        // empty one.
        const ModelProviderPtr client = servedClient(provider, format, refusedBy, QUrl(server.baseUrl()));
        ShownChat c;
        ChatServices services = c.f.services();
        // Whatever provider id is asked for, the same client is returned, so the choice made later
        // in the settings cannot lead a request away from the loopback server. The lambda holds
        // its own shared pointer to the client.
        services.providerFor = [client](const QString &, QString *reason) {
            if (reason)
                reason->clear();
            return client;
        };
        // The view model takes its services when it is created, so the objects are built anew with
        // the changed services, and before the window is shown.
        c.objects = std::make_unique<ChatWindowObjects>(
            ChatViewModel::create(std::nullopt, services), new FolderAccessStore, new FakeVoiceInput);
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        // The text file goes in before the image. The checks below count on that order: last() is
        // the image, and chips 0 and 1 are the file and the image.
        c.vm().composer()->addAttachments({QUrl::fromLocalFile(c.f.file(QStringLiteral("notes.txt")))});
        const QByteArray png = smallPng();
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(mime);
        c.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(c.vm().composer()->attachmentCount(), 2);
        const QString image = c.vm().composer()->attachments().last().fileName;
        // Chosen after the paste: the notice follows the provider.
        QVERIFY(!c.visible(QStringLiteral("unsentImagesNotice")));
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, provider);
        QCOMPARE(c.vm().currentProviderId(), provider);

        const bool refused = !refusedBy.isEmpty();
        // For the Gemini row and an image named a.png this gives "Google Gemini takes no images:
        // a.png will not be sent."
        const QString notice = refused
            ? refusedBy + QStringLiteral(" takes no images: ") + image + QStringLiteral(" will not be sent.")
            : QString();
        QCOMPARE(c.objects->context()->unsentImagesNotice(), notice);
        QCOMPARE(c.visible(QStringLiteral("unsentImagesNotice")), refused);
        if (refused)
            QCOMPARE(c.view.text(QStringLiteral("unsentImagesText")), notice);
        const QVariantList chips = c.objects->context()->attachmentList();
        // The file's chip is never marked, whatever the provider; the image's chip is marked
        // exactly where images are refused.
        QCOMPARE(chips.at(0).toMap().value(QStringLiteral("notSent")).toBool(), false);
        QCOMPARE(chips.at(1).toMap().value(QStringLiteral("notSent")).toBool(), refused);
        qInfo() << "chips:" << c.view.grab(QStringLiteral("pasted-image-") + provider);

        c.view.typeText(c.view.window(), QStringLiteral("what is this"));
        c.key(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !c.vm().runs()->hasActiveRun(); }));
        QVERIFY2(!c.vm().errorMessage(), qPrintable(c.vm().errorMessageShown()));
        // A single request means that the body read next is that of the typed message, and that
        // nothing was sent twice.
        QCOMPARE(server.requests().size(), 1);
        const QByteArray body = server.requests().first().body;
        // Looking for the Base64 text works whatever JSON surrounds it. A count of 1 also rules
        // out an image sent twice, and 0 shows that a refused one was left out altogether.
        QCOMPARE(body.count(png.toBase64()), refused ? 0 : 1);
        // As an image of its format, not as text.
        if (format == QLatin1String("anthropic"))
            QVERIFY(body.contains("\"type\":\"image\"") && body.contains("\"media_type\":\"image/png\""));
        // The Groq row is checked here too, as the test goes by format and not by provider id.
        if (format == QLatin1String("openai"))
            QVERIFY(body.contains("\"image_url\"") && body.contains("data:image/png;base64," + png.toBase64()));
        // Checked in all rows, so a refused image must not take the text file beside it out of the
        // message.
        QVERIFY(body.contains("[Attached files:"));
        // With an image a.png, a provider that takes images gives two lines, the second being
        // "[notes.txt, a.png]". For Ollama there are three: the text, "[notes.txt]" and "[Not
        // sent, Ollama (Local) takes no images: a.png]".
        QCOMPARE(sentText(c.vm()),
            refused
                ? QStringLiteral("what is this\n[notes.txt]\n[Not sent, %1 takes no images: %2]").arg(refusedBy, image)
                : QStringLiteral("what is this\n[notes.txt, %1]").arg(image));
        // The title is what was typed, not the names or the note after it.
        QCOMPARE(c.vm().conversation()->title(), QStringLiteral("what is this"));
        // The notice speaks of what waits in the composer, so it has to be gone once the message
        // has left.
        QVERIFY(!c.visible(QStringLiteral("unsentImagesNotice")));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    void dropsGrantFoldersAndAttachFiles()
    {
        ShownChat c;
        QVERIFY(c.show());
        QVERIFY(!c.visible(QStringLiteral("folderChips")));
        QVERIFY(!c.visible(QStringLiteral("attachmentChips")));

        // A drag without URLs has to be turned down both on entering and on dropping, and the
        // overlay must not show in between. Unlike the clipboard's, this mime data stays with the
        // test and can live on the stack.
        QMimeData textOnly;
        textOnly.setText(QStringLiteral("just words"));
        QVERIFY(!c.dragIn(textOnly));
        QVERIFY(!c.visible(QStringLiteral("dropOverlay")));
        QVERIFY(!c.drop(textOnly));

        QMimeData files;
        // One drop carries both kinds, and each has to find its own list: the folder becomes a
        // granted folder, the file an attachment.
        files.setUrls({QUrl::fromLocalFile(c.f.folder(QStringLiteral("reports"))),
            QUrl::fromLocalFile(c.f.file(QStringLiteral("notes.txt")))});
        QVERIFY(c.dragIn(files));
        QVERIFY(c.visible(QStringLiteral("dropOverlay")));
        QTest::qWait(30);
        qInfo() << "overlay:" << c.view.grab(QStringLiteral("chat-drop-overlay"));
        // Leaving without a drop has to hide the overlay too, so the drag goes out and comes in
        // again before the files are dropped.
        c.dragOut();
        QVERIFY(!c.visible(QStringLiteral("dropOverlay")));
        QVERIFY(c.dragIn(files));
        QVERIFY(c.drop(files));
        QVERIFY(!c.visible(QStringLiteral("dropOverlay")));
        QCOMPARE(c.objects->context()->folderList().size(), 1);
        QCOMPARE(c.objects->context()->attachmentList().size(), 1);
        QVERIFY(c.visible(QStringLiteral("folderChips")));
        QVERIFY(c.visible(QStringLiteral("attachmentChips")));
        // The chips are said as they come, together.
        QVERIFY(outcomeSaid(c.view.window(), QStringLiteral("Folder added: reports. Attached notes.txt")));
        QCOMPARE(c.view.find(QStringLiteral("folderButton"))->property("help").toString(),
            QString::fromUtf8("1 folder granted \u2014 tap to add more"));
        QVERIFY(c.view.find(QStringLiteral("sendButton"))->isEnabled()); // an attachment is content

        QTest::qWait(30);
        qInfo() << "chips:" << c.view.grab(QStringLiteral("chat-chips"));
        // The chips are the chip views: each remove button says what it removes.
        QQuickItem *attachmentRemove
            = c.view.find(QStringLiteral("chipRemoveButton"), c.view.find(QStringLiteral("attachmentChip0")));
        // The remove buttons of all chips share one object name, so each search starts from its
        // own chip.
        QQuickItem *folderRemove
            = c.view.find(QStringLiteral("chipRemoveButton"), c.view.find(QStringLiteral("folderChip0")));
        // Both are checked before use, because the accessible interface of a null item would be
        // null and the calls below would go through it.
        QVERIFY(attachmentRemove && folderRemove);
        QCOMPARE(QAccessible::queryAccessibleInterface(attachmentRemove)->text(QAccessible::Name),
            QStringLiteral("Remove notes.txt"));
        QCOMPARE(QAccessible::queryAccessibleInterface(folderRemove)->text(QAccessible::Name),
            QStringLiteral("Remove reports from context"));
        // The button's name gives just the folder's last part, so the chip's help is where the
        // full path is found.
        QCOMPARE(c.view.find(QStringLiteral("folderChip0"))->property("helpText").toString(),
            c.f.folder(QStringLiteral("reports")));
        // Removed by the keyboard: the focus goes to the message field, so the next keys land there.
        attachmentRemove->forceActiveFocus(Qt::TabFocusReason);
        c.key(Qt::Key_Space);
        QVERIFY(waitUntil([&] { return !c.visible(QStringLiteral("attachmentChips")); }));
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        // Typing shows that the keys really arrive in the field, beyond its being reported as
        // focused.
        c.view.typeText(c.view.window(), QStringLiteral("x"));
        QCOMPARE(c.vm().composer()->inputText(), QStringLiteral("x"));
        // This button was found before the attachment's chip went; removing an attachment has to
        // leave the folder's chip in place.
        folderRemove->forceActiveFocus(Qt::TabFocusReason);
        c.key(Qt::Key_Space);
        QVERIFY(waitUntil([&] { return !c.visible(QStringLiteral("folderChips")); }));
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// at the end, after the class, for the test to link.
QTEST_MAIN(TestContextChipRows)
#include "tst_ContextChipRows.moc"
