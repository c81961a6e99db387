#include "app/NotificationCenter.h"
#include "chat/ChatWindowObjects.h"
#include "core/AgentEvent.h"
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
#include "support/ChatWindowFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordedStream.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/chat/CommandPaletteView.qml");

// One chat window's view over a real database and a scripted model, shown offscreen.
struct ShownChat {
    ChatWindowFixture f;
    std::unique_ptr<ChatWindowObjects> objects = f.makeObjects();
    ViewFixture view;

    ChatViewModel &vm() { return *objects->viewModel(); }
    bool show() { return view.load(kView, {{QStringLiteral("objects"), QVariant::fromValue(objects.get())}}) != nullptr; }
    QQuickItem *field() { return view.find(QStringLiteral("messageField")); }
    bool visible(const QString &name)
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    bool fieldFocused() { return field() && field()->hasActiveFocus(); }
    QString fieldText() { return field()->property("text").toString(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
    {
        const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r")
            : key == Qt::Key_Tab || key == Qt::Key_Backtab                 ? QStringLiteral("\t")
                                                                           : QString();
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
        QCoreApplication::sendEvent(view.window(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
        QCoreApplication::sendEvent(view.window(), &release);
    }
    qreal top(const QString &name)
    {
        QQuickItem *item = view.find(name);
        return item ? item->mapToScene(QPointF(0, 0)).y() : -1;
    }
    // A drag carrying `mime` enters the middle of the window; whether it was accepted.
    bool dragIn(QMimeData &mime)
    {
        const QPoint centre(view.window()->width() / 2, view.window()->height() / 2);
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.window(), &enter);
        QDragMoveEvent move(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.window(), &move);
        return move.isAccepted();
    }
    bool drop(QMimeData &mime)
    {
        const QPoint centre(view.window()->width() / 2, view.window()->height() / 2);
        QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.window(), &drop);
        return drop.isAccepted();
    }
    void dragOut()
    {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(view.window(), &leave);
    }
};

// About `sections` screens of Markdown, as a long answer streams.
QString longAnswer(int sections)
{
    QString text;
    for (int n = 1; n <= sections; ++n) {
        text += QStringLiteral("## Section %1\n\n").arg(n);
        for (int k = 1; k <= 6; ++k)
            text += QStringLiteral("Sentence %1 of section %2 says something about the topic at hand. ").arg(k).arg(n);
        text += QStringLiteral("\n\n");
    }
    return text + QStringLiteral("End of the answer.");
}

// Scrolls a transcript list from its top to its end, half a screen at a time, sampling every
// few pixels which row is there. Fails on a row that is never drawn, a row drawn without
// content, or a blank stretch longer than the space between two rows.
bool everyRowDrawn(QQuickItem *list, QString *why)
{
    // Rows of the list: every block of an answer is one.
    const int rows = list->property("count").toInt();
    auto call = [list](const char *method) { QMetaObject::invokeMethod(list, method); };
    auto indexAt = [list](qreal y) {
        int index = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list->width() / 2),
            Q_ARG(qreal, list->property("contentY").toDouble() + y));
        return index;
    };
    // The oldest row first: the list runs from the bottom up. Moved as the scroll bar moves it,
    // which stops the transcript following its end.
    list->parentItem()->setProperty("following", false);
    call("positionViewAtEnd");
    call("forceLayout");
    QSet<int> seen;
    constexpr int step = 4;
    constexpr int longestGap = 24; // the 16 between rows, or the 14 above the first
    for (int screen = 0; screen < 2000; ++screen) {
        int gap = 0;
        for (int y = 0; y < list->height(); y += step) {
            const int index = indexAt(y);
            if (index < 0) {
                gap += step;
                if (gap > longestGap) {
                    *why = QStringLiteral("a blank stretch at %1 on screen %2 (content y %3, origin %4, height %5, "
                                          "row above %6, rows %7, at end %8)")
                               .arg(y)
                               .arg(screen)
                               .arg(list->property("contentY").toDouble())
                               .arg(list->property("originY").toDouble())
                               .arg(list->property("contentHeight").toDouble())
                               .arg(indexAt(y - gap))
                               .arg(rows)
                               .arg(list->property("atYEnd").toBool());
                    return false;
                }
                continue;
            }
            gap = 0;
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, index));
            if (!row || !row->isVisible() || row->height() <= 0) {
                *why = QStringLiteral("row %1 is not drawn").arg(index);
                return false;
            }
            seen.insert(index);
        }
        if (list->property("atYEnd").toBool())
            break;
        // As a scroll bar moves it: never past the end.
        const double end
            = list->property("originY").toDouble() + list->property("contentHeight").toDouble() - list->height();
        list->setProperty("contentY", qMin(list->property("contentY").toDouble() + list->height() / 2, end));
        call("forceLayout");
    }
    for (int index = 0; index < rows; ++index) {
        if (!seen.contains(index)) {
            *why = QStringLiteral("row %1 of %2 never showed").arg(index).arg(rows);
            return false;
        }
    }
    return true;
}

// A PNG of a few red pixels.
QByteArray smallPng()
{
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

QString sentText(ChatViewModel &vm)
{
    return vm.displayMessages().isEmpty() ? QString() : vm.displayMessages().first().textContent();
}

} // namespace

class TestCommandPaletteView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

    void returnKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<QString>("field"); // what the field holds after the key
        QTest::addColumn<QString>("sent"); // what was sent, if anything
        QTest::newRow("Return sends") << int(Qt::Key_Return) << 0 << false << ""
                                      << "abcd";
        QTest::newRow("keypad Enter sends") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << ""
                                            << "abcd";
        QTest::newRow("Shift+Return breaks at the caret")
            << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << "ab\ncd"
            << "";
        QTest::newRow("Shift+Alt+Return too")
            << int(Qt::Key_Return) << int(Qt::ShiftModifier | Qt::AltModifier) << false << "ab\ncd"
            << "";
        QTest::newRow("a repeat does nothing") << int(Qt::Key_Return) << 0 << true << "abcd"
                                               << "";
    }
    void returnKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(QString, field);
        QFETCH(QString, sent);
        ShownChat c;
        c.f.provider->setResponder([](const ScriptedRequest &, int) { return ScriptedReply::stalling(); });
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); })); // focused shortly after showing
        c.view.typeText(c.view.window(), QStringLiteral("abcd"));
        QCOMPARE(c.vm().inputText(), QStringLiteral("abcd"));
        c.field()->setProperty("cursorPosition", 2);
        c.key(key, Qt::KeyboardModifiers(modifiers), autoRepeat);
        QCOMPARE(c.vm().inputText(), field);
        QCOMPARE(c.fieldText(), field);
        QCOMPARE(sentText(c.vm()), sent);
        if (!sent.isEmpty()) {
            // While the reply streams the field is disabled: Return does nothing.
            QVERIFY(c.vm().isStreaming());
            QVERIFY(!c.field()->isEnabled());
            c.vm().setInputText(QStringLiteral("more"));
            c.key(Qt::Key_Return);
            QCOMPARE(c.vm().inputText(), QStringLiteral("more"));
            QCOMPARE(c.vm().displayMessages().size(), 1);
            c.vm().stop();
        }
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // Tab leaves the message field for the next control, and Shift+Tab comes back: no tab
    // character is typed.
    void tabMovesTheFocusOn()
    {
        ShownChat c;
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        c.view.typeText(c.view.window(), QStringLiteral("ab"));
        c.key(Qt::Key_Tab);
        QVERIFY(!c.fieldFocused());
        QCOMPARE(c.view.window()->activeFocusItem(), c.view.find(QStringLiteral("folderButton")));
        c.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(c.fieldFocused());
        QCOMPARE(c.vm().inputText(), QStringLiteral("ab"));
    }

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
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        if (!text.isEmpty())
            mime->setText(text);
        QGuiApplication::clipboard()->setMimeData(mime);
        c.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(c.vm().inputText(), text);
        const QDir folder(AppConstants::appSupportDirectory() + QStringLiteral("/Pasted Images"));
        const QStringList kept = folder.entryList(QDir::Files);
        QCOMPARE(c.vm().attachmentCount(), attached ? 1 : 0);
        QCOMPARE(kept.size(), attached ? 1 : 0);
        if (!attached)
            return;
        const ChatAttachment &attachment = c.vm().attachments().first();
        QVERIFY(attachment.isImage);
        QCOMPARE(attachment.fileName, kept.first());
        QVERIFY(kept.first().startsWith(QStringLiteral("Pasted image ")));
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
        const auto paste = [&] {
            auto *mime = new QMimeData;
            mime->setImageData(image);
            QGuiApplication::clipboard()->setMimeData(mime);
            c.key(Qt::Key_V, Qt::ControlModifier);
        };

        paste();
        QCOMPARE(c.vm().attachmentCount(), 1);
        const QString unsent = c.vm().attachments().first().url.toLocalFile();
        QVERIFY(QFileInfo(unsent).isFile());
        QQuickItem *chip = nullptr;
        QTRY_VERIFY((chip = c.view.find(QStringLiteral("attachmentChip0"))) && chip->isVisible());
        QQuickItem *remove = c.view.find(QStringLiteral("chipRemoveButton"), chip);
        // The chip row pushes the column up as it comes: click once the button has come to rest.
        QPointF last(-1, -1);
        QTRY_VERIFY(std::exchange(last, remove->mapToScene(QPointF(0, 0))) == last);
        QVERIFY(c.view.click(remove));
        QCOMPARE(c.vm().attachmentCount(), 0);
        QVERIFY(!QFileInfo::exists(unsent));

        c.field()->forceActiveFocus(); // the clicked button had taken it
        paste();
        const QString sent = c.vm().attachments().first().url.toLocalFile();
        c.key(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !c.vm().hasActiveRun(); }));
        const QUuid session = c.vm().session()->id;
        const QString kept
            = folder.filePath(session.toString(QUuid::WithoutBraces) + u'/' + QFileInfo(sent).fileName());
        QVERIFY(QFileInfo(kept).isFile());
        QVERIFY(folder.entryList(QDir::Files).isEmpty());

        // A paste still being composed elsewhere is no conversation's, and stays.
        paste();
        const QString composing = c.vm().attachments().first().url.toLocalFile();
        SessionDeletions::deleteAll(c.f.db);
        QVERIFY(!QFileInfo::exists(kept));
        QVERIFY(!QFileInfo::exists(QFileInfo(kept).absolutePath()));
        QVERIFY(QFileInfo(composing).isFile());
    }

    // While a reply streams the message field is disabled, and looks and reads so: dimmed
    // text, no caret, disabled and not editable to a screen reader, so what is typed then is
    // not taken for lost. Once the reply ends it is the field it was.
    void fieldReadsDisabledWhileAReplyStreams()
    {
        ShownChat c;
        c.f.provider->setResponder([](const ScriptedRequest &, int) { return ScriptedReply::stalling(); });
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(c.field());
        QVERIFY(field);
        const auto colours = [&] {
            return QStringList {c.field()->property("color").value<QColor>().name(QColor::HexArgb),
                c.field()->property("placeholderTextColor").value<QColor>().name(QColor::HexArgb)};
        };
        const QStringList enabledColours = colours();
        qInfo() << "enabled state" << field->state().disabled << field->state().editable << field->state().readOnly;
        QVERIFY(!field->state().disabled);
        QVERIFY(!field->state().readOnly);

        c.view.typeText(c.view.window(), QStringLiteral("hello"));
        c.key(Qt::Key_Return);
        QVERIFY(c.vm().isStreaming());
        QVERIFY(!c.field()->isEnabled());
        qInfo() << "disabled state" << field->state().disabled << field->state().editable << field->state().readOnly;
        QVERIFY(field->state().disabled);
        QVERIFY(!field->state().editable);
        const QStringList disabledColours = colours();
        QVERIFY(disabledColours.at(0) != enabledColours.at(0));
        QVERIFY(disabledColours.at(1) != enabledColours.at(1));
        QQuickItem *caret = c.view.find(QStringLiteral("caret"));
        QVERIFY(!caret || !caret->isVisible());
        c.view.typeText(c.view.window(), QStringLiteral("lost"));
        QCOMPARE(c.fieldText(), QString());
        QCOMPARE(c.vm().inputText(), QString());
        qInfo() << "streaming:" << c.view.grab(QStringLiteral("field-while-streaming"));

        c.vm().stop();
        QVERIFY(c.field()->isEnabled());
        QVERIFY(!field->state().disabled);
        QCOMPARE(colours(), enabledColours);
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // A pasted image reaches the model as an image wherever the provider's format carries
    // images. Where it does not, the chip and a line under the chips say so before the message
    // goes, and the user's row names it as not sent; a file attached beside it arrives either way.
    void pastedImageSentOrSaidNotToBe_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("refusedBy"); // the provider's name where images are left out
        QTest::newRow("Anthropic") << "anthropic"
                                   << "anthropic"
                                   << "";
        QTest::newRow("OpenAI") << "openai"
                                << "openai"
                                << "";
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
        const auto restore = qScopeGuard([] { UserSettings::instance().remove(SettingsKeys::selectedProvider); });
        LoopbackHttpServer server;
        const bool lines = format == QLatin1String("ollama");
        server.respondAlways(
            LoopbackHttpServer::Response::inPieces(200, lines ? "application/x-ndjson" : "text/event-stream",
                {RecordedStream::fixture(
                    format, lines ? QStringLiteral("text_only.ndjson") : QStringLiteral("text_only.sse"))}));
        const ModelProviderPtr client = servedClient(provider, format, refusedBy, QUrl(server.baseUrl()));
        ShownChat c;
        ChatServices services = c.f.services();
        services.providerFor = [client](const QString &, QString *reason) {
            if (reason)
                reason->clear();
            return client;
        };
        c.objects = std::make_unique<ChatWindowObjects>(
            ChatViewModel::create(std::nullopt, services), new FolderAccessStore, new FakeVoiceInput);
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        c.vm().addAttachments({QUrl::fromLocalFile(c.f.file(QStringLiteral("notes.txt")))});
        const QByteArray png = smallPng();
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(mime);
        c.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(c.vm().attachmentCount(), 2);
        const QString image = c.vm().attachments().last().fileName;
        // Chosen after the paste: the notice follows the provider.
        QVERIFY(!c.visible(QStringLiteral("unsentImagesNotice")));
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, provider);
        QCOMPARE(c.vm().currentProviderId(), provider);

        const bool refused = !refusedBy.isEmpty();
        const QString notice = refused
            ? refusedBy + QStringLiteral(" takes no images: ") + image + QStringLiteral(" will not be sent.")
            : QString();
        QCOMPARE(c.objects->context()->unsentImagesNotice(), notice);
        QCOMPARE(c.visible(QStringLiteral("unsentImagesNotice")), refused);
        if (refused)
            QCOMPARE(c.view.text(QStringLiteral("unsentImagesText")), notice);
        const QVariantList chips = c.objects->context()->attachmentList();
        QCOMPARE(chips.at(0).toMap().value(QStringLiteral("notSent")).toBool(), false);
        QCOMPARE(chips.at(1).toMap().value(QStringLiteral("notSent")).toBool(), refused);
        qInfo() << "chips:" << c.view.grab(QStringLiteral("pasted-image-") + provider);

        c.view.typeText(c.view.window(), QStringLiteral("what is this"));
        c.key(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !c.vm().hasActiveRun(); }));
        QVERIFY2(!c.vm().errorMessage(), qPrintable(c.vm().errorMessageShown()));
        QCOMPARE(server.requests().size(), 1);
        const QByteArray body = server.requests().first().body;
        QCOMPARE(body.count(png.toBase64()), refused ? 0 : 1);
        // As an image of its format, not as text.
        if (format == QLatin1String("anthropic"))
            QVERIFY(body.contains("\"type\":\"image\"") && body.contains("\"media_type\":\"image/png\""));
        if (format == QLatin1String("openai"))
            QVERIFY(body.contains("\"image_url\"") && body.contains("data:image/png;base64," + png.toBase64()));
        QVERIFY(body.contains("[Attached files:"));
        QCOMPARE(sentText(c.vm()),
            refused
                ? QStringLiteral("what is this\n[notes.txt]\n[Not sent, %1 takes no images: %2]").arg(refusedBy, image)
                : QStringLiteral("what is this\n[notes.txt, %1]").arg(image));
        QVERIFY(!c.visible(QStringLiteral("unsentImagesNotice")));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // A screen reader reads the empty chat's greeting as the text shown; the Ready badge under
    // it stays in the middle when the tip below goes.
    void emptyChatReadAloudAndSteady()
    {
        ShownChat c;
        QVERIFY(c.show());
        QAccessibleInterface *greeting
            = QAccessible::queryAccessibleInterface(c.view.find(QStringLiteral("greetingText")));
        QVERIFY(greeting);
        QCOMPARE(greeting->role(), QAccessible::StaticText);
        QCOMPARE(greeting->text(QAccessible::Name), c.vm().greeting());
        QVERIFY(!greeting->state().invisible);

        QQuickItem *badge = c.view.find(QStringLiteral("readyBadge"));
        auto centred = [&] {
            return qAbs(badge->mapToScene(QPointF(badge->width() / 2, 0)).x() - c.view.window()->width() / 2.0) <= 1;
        };
        // A local model: no key to ask for, so nothing else below the badge fills the width.
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, QStringLiteral("ollama"));
        QTRY_VERIFY(!c.visible(QStringLiteral("apiKeyHint")));
        QTRY_VERIFY(c.visible(QStringLiteral("emptyStateTip")));
        QVERIFY(centred());
        QVERIFY(c.view.click(QStringLiteral("dismissTipButton")));
        QTRY_VERIFY(!c.visible(QStringLiteral("emptyStateTip")));
        QTRY_VERIFY(centred());
    }

    void blankInputAndStop()
    {
        ShownChat c;
        c.f.provider->setResponder([](const ScriptedRequest &, int) {
            const QList<ModelResponse> before {ModelText {QStringLiteral("Partial answer")}};
            return ScriptedReply::stalling(before);
        });
        QVERIFY(c.show());
        QQuickItem *send = c.view.find(QStringLiteral("sendButton"));
        QVERIFY(!send->isEnabled());
        c.vm().setInputText(QStringLiteral("   "));
        QVERIFY(send->isEnabled()); // blanks count as content
        QCOMPARE(send->property("help").toString(), QStringLiteral("Send message"));
        QVERIFY(c.view.click(send));
        QVERIFY(c.vm().displayMessages().isEmpty());
        QCOMPARE(c.vm().inputText(), QStringLiteral("   "));

        c.vm().setInputText(QStringLiteral("Write a long story"));
        QVERIFY(c.view.click(send));
        QVERIFY(waitUntil([&] { return c.vm().streamingTextShown() == QStringLiteral("Partial answer"); }));
        QVERIFY(c.visible(QStringLiteral("stopButton")));
        QVERIFY(!c.visible(QStringLiteral("sendButton")));
        QVERIFY(!c.view.find(QStringLiteral("voiceButton"))->isEnabled());
        QVERIFY(c.view.find(QStringLiteral("attachButton"))->isEnabled());
        c.field()->setFocus(false); // the caret left the field
        QVERIFY(c.view.click(QStringLiteral("stopButton")));
        QVERIFY(c.visible(QStringLiteral("sendButton")));
        QVERIFY(!c.visible(QStringLiteral("stopButton")));
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // The field's "Shift+Return" help goes when the pointer leaves, and when an approval card
    // comes while the pointer rests on the field (it would cover the card).
    void fieldHelpHidesWhenThePointerLeavesOrACardComes()
    {
        ShownChat c;
        c.f.provider->enqueue(ScriptedReply::toolUse(
            QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"), QStringLiteral("t1")));
        QVERIFY(c.show());
        QObject *help = c.view.findObject(QStringLiteral("fieldHelp"));
        QVERIFY(help);
        QQuickItem *field = c.field();
        const QPoint onField = field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint();
        QTest::mouseMove(c.view.window(), onField);
        QVERIFY(waitUntil([&] { return help->property("shown").toBool(); }));
        QTest::mouseMove(c.view.window(), QPoint(onField.x(), 20));
        QVERIFY(waitUntil([&] { return !help->property("shown").toBool(); }));

        QTest::mouseMove(c.view.window(), onField);
        QVERIFY(waitUntil([&] { return help->property("shown").toBool(); }));
        c.vm().setInputText(QStringLiteral("List my files"));
        c.vm().send();
        QVERIFY(waitUntil([&] { return c.vm().hasPendingConfirmation(); }));
        QVERIFY(!help->property("shown").toBool());
        QVERIFY(!help->property("visible").toBool());
        c.vm().stop();
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    void dropsGrantFoldersAndAttachFiles()
    {
        ShownChat c;
        QVERIFY(c.show());
        QVERIFY(!c.visible(QStringLiteral("folderChips")));
        QVERIFY(!c.visible(QStringLiteral("attachmentChips")));

        QMimeData textOnly;
        textOnly.setText(QStringLiteral("just words"));
        QVERIFY(!c.dragIn(textOnly));
        QVERIFY(!c.visible(QStringLiteral("dropOverlay")));
        QVERIFY(!c.drop(textOnly));

        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(c.f.folder(QStringLiteral("reports"))),
            QUrl::fromLocalFile(c.f.file(QStringLiteral("notes.txt")))});
        QVERIFY(c.dragIn(files));
        QVERIFY(c.visible(QStringLiteral("dropOverlay")));
        QTest::qWait(30);
        qInfo() << "overlay:" << c.view.grab(QStringLiteral("chat-drop-overlay"));
        c.dragOut();
        QVERIFY(!c.visible(QStringLiteral("dropOverlay")));
        QVERIFY(c.dragIn(files));
        QVERIFY(c.drop(files));
        QVERIFY(!c.visible(QStringLiteral("dropOverlay")));
        QCOMPARE(c.objects->context()->folderList().size(), 1);
        QCOMPARE(c.objects->context()->attachmentList().size(), 1);
        QVERIFY(c.visible(QStringLiteral("folderChips")));
        QVERIFY(c.visible(QStringLiteral("attachmentChips")));
        QCOMPARE(c.view.find(QStringLiteral("folderButton"))->property("help").toString(),
            QString::fromUtf8("1 folder granted \u2014 tap to add more"));
        QVERIFY(c.view.find(QStringLiteral("sendButton"))->isEnabled()); // an attachment is content

        QTest::qWait(30);
        qInfo() << "chips:" << c.view.grab(QStringLiteral("chat-chips"));
        // The chips are the chip views: each remove button says what it removes.
        QQuickItem *attachmentRemove
            = c.view.find(QStringLiteral("chipRemoveButton"), c.view.find(QStringLiteral("attachmentChip0")));
        QQuickItem *folderRemove
            = c.view.find(QStringLiteral("chipRemoveButton"), c.view.find(QStringLiteral("folderChip0")));
        QVERIFY(attachmentRemove && folderRemove);
        QCOMPARE(QAccessible::queryAccessibleInterface(attachmentRemove)->text(QAccessible::Name),
            QStringLiteral("Remove notes.txt"));
        QCOMPARE(QAccessible::queryAccessibleInterface(folderRemove)->text(QAccessible::Name),
            QStringLiteral("Remove reports from context"));
        QCOMPARE(c.view.find(QStringLiteral("folderChip0"))->property("helpText").toString(),
            c.f.folder(QStringLiteral("reports")));
        QVERIFY(c.view.click(attachmentRemove));
        QVERIFY(waitUntil([&] { return !c.visible(QStringLiteral("attachmentChips")); }));
        QVERIFY(c.view.click(folderRemove));
        QVERIFY(waitUntil([&] { return !c.visible(QStringLiteral("folderChips")); }));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // The caret blinks after the user's last move in the field, then rests lit, so an idle
    // window draws nothing.
    void caretRestsLitOnceNothingHappens()
    {
        Delay::setScale(0.05); // ten seconds of blinking become half a second
        ShownChat c;
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        QObject *blink = c.view.findObject(QStringLiteral("caretBlink"));
        QVERIFY(blink);
        auto blinking = [&] { return blink->property("running").toBool(); };
        QVERIFY(blinking());
        // Only this caret blinks: the field's own stays off, or it would blink on forever.
        QVERIFY(waitUntil([&] { return !c.field()->property("cursorVisible").toBool(); }));
        QVERIFY(waitUntil([&] { return !blinking(); }));
        QVERIFY(c.view.find(QStringLiteral("caret"))->isVisible());
        QQuickItem *caret = c.view.find(QStringLiteral("caret"));
        const qreal before = caret->x();
        c.view.typeText(c.view.window(), QStringLiteral("a"));
        QVERIFY(blinking());
        QVERIFY(caret->x() > before); // it follows the text
        QVERIFY(waitUntil([&] { return !blinking(); }));
        QVERIFY(c.view.find(QStringLiteral("caret"))->isVisible());
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    void prefillFillsAndFocuses()
    {
        ShownChat c;
        QVERIFY(c.show());
        c.vm().setInputText(QStringLiteral("half-typed"));
        c.field()->setFocus(false);
        QVERIFY(!c.fieldFocused());
        NotificationCenter::defaultCenter().post(NotificationCenter::prefillChat, 7);
        QCOMPARE(c.fieldText(), QStringLiteral("half-typed"));
        QVERIFY(!c.fieldFocused());
        NotificationCenter::defaultCenter().post(NotificationCenter::prefillChat, QStringLiteral("meeting notes"));
        QCOMPARE(c.fieldText(), QStringLiteral("meeting notes"));
        QVERIFY(c.fieldFocused());
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // A streamed answer that becomes a row (at its done, at a tool call, at Stop) leaves the
    // transcript where it was: at its end, following.
    void answerBecomesRowInPlace_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("deltas");
        for (const char *ending : {"done", "tool call", "stop"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, 8 deltas").arg(QLatin1String(ending)))) << ending << 8;
            QTest::newRow(qPrintable(QStringLiteral("%1, 150 deltas").arg(QLatin1String(ending)))) << ending << 150;
        }
    }
    void answerBecomesRowInPlace()
    {
        QFETCH(QString, ending);
        QFETCH(int, deltas);
        ShownChat c;
        const QString answer = longAnswer(deltas > 10 ? 40 : 4);
        const QString file = c.f.file(QStringLiteral("os-release"), "NAME=Debian\n");
        c.f.provider->setResponder([&](const ScriptedRequest &, int call) {
            QList<ModelResponse> items = ScriptedReply::deltas(answer, deltas);
            if (call > 0)
                return ScriptedReply::of({ModelText {QStringLiteral("Read it.")}, ModelDone {}}).paced(10ms);
            if (ending == QLatin1String("tool call")) {
                items.append(ToolUseBlock {QStringLiteral("toolu_read"), QStringLiteral("file_read"),
                    QStringLiteral("{\"file_path\":\"%1\"}").arg(file)});
                items.append(ModelDone {StopReason::ToolUse, {}});
                return ScriptedReply::of(items).paced(10ms);
            }
            if (ending == QLatin1String("stop"))
                return ScriptedReply::stalling(items).paced(10ms);
            items.append(ModelDone {});
            return ScriptedReply::of(items).paced(10ms);
        });
        QVERIFY(c.show());
        QCOMPARE(c.view.window()->size(), QSize(680, 480));
        QQuickItem *transcript = c.view.find(QStringLiteral("chatTranscript"));
        auto atEnd = [&] {
            return qAbs(transcript->property("distanceToEnd").toDouble()) < 1
                && transcript->property("following").toBool();
        };
        auto where = [&] {
            QQuickItem *l = c.view.find(QStringLiteral("transcriptList"));
            QQuickItem *first = nullptr;
            QMetaObject::invokeMethod(l, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
            return QStringLiteral("%1 px from the end, following %2 (origin %3, content height %4, content y %5, "
                                  "height %6, newest row at %7 of height %8, rows %9)")
                .arg(transcript->property("distanceToEnd").toDouble())
                .arg(transcript->property("following").toBool())
                .arg(l->property("originY").toDouble())
                .arg(l->property("contentHeight").toDouble())
                .arg(l->property("contentY").toDouble())
                .arg(l->height())
                .arg(first ? first->y() : -1)
                .arg(first ? first->height() : -1)
                .arg(l->property("count").toInt());
        };
        c.vm().setInputText(QStringLiteral("Tell me at length"));
        c.vm().send();
        if (ending == QLatin1String("stop")) {
            QVERIFY(waitUntil([&] { return c.vm().streamingTextShown().size() == answer.size(); }, 20000));
            QVERIFY(waitUntil(atEnd));
            QVERIFY(c.view.click(QStringLiteral("stopButton")));
        }
        QVERIFY(waitUntil([&] { return !c.vm().hasActiveRun() || c.vm().hasPendingConfirmation(); }, 20000));
        if (c.vm().hasPendingConfirmation()) { // the file read asks first
            QVERIFY2(waitUntil(atEnd), qPrintable(where()));
            c.vm().approve();
            QVERIFY(waitUntil([&] { return !c.vm().hasActiveRun(); }, 20000));
        }
        QVERIFY(!c.vm().isStreaming());
        // Settled: a few frames later it is still there.
        for (int frame = 0; frame < 5; ++frame) {
            QSignalSpy swapped(c.view.window(), &QQuickWindow::afterRendering);
            c.view.window()->update();
            swapped.wait(200);
        }
        QVERIFY2(atEnd(), qPrintable(where()));
        QVERIFY(!c.visible(QStringLiteral("latestButton")));
        c.view.grab(QStringLiteral("answer-in-place-") + ending + QString::number(deltas));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // A conversation of long answers and tool calls: scrolled from top to bottom every row shows
    // in turn, live, after "Latest" and when the conversation is opened again.
    void everyRowDrawnWhenScrolled()
    {
        ShownChat c;
        const QString file = c.f.file(QStringLiteral("notes.txt"), "first line\n");
        c.f.provider->setResponder([&](const ScriptedRequest &request, int) {
            QList<ModelResponse> items = ScriptedReply::deltas(longAnswer(12), 40);
            // An answer, a file read, an answer about it; then the next question.
            if (request.messages.last().role == MessageRole::User && !request.messages.last().textContent().isEmpty()) {
                items.append(ToolUseBlock {QStringLiteral("toolu_%1").arg(request.messages.size()),
                    QStringLiteral("file_read"), QStringLiteral("{\"file_path\":\"%1\"}").arg(file)});
                items.append(ModelDone {StopReason::ToolUse, {}});
            } else {
                items.append(ModelDone {});
            }
            return ScriptedReply::of(items).paced(2ms);
        });
        QVERIFY(c.show());
        QQuickItem *transcript = c.view.find(QStringLiteral("chatTranscript"));
        QQuickItem *list = c.view.find(QStringLiteral("transcriptList"));
        for (const char *question : {"First question", "Second question", "Third question"}) {
            c.vm().setInputText(QString::fromLatin1(question));
            c.vm().send();
            while (c.vm().hasActiveRun()) {
                QVERIFY(waitUntil([&] { return !c.vm().hasActiveRun() || c.vm().hasPendingConfirmation(); }, 20000));
                if (c.vm().hasPendingConfirmation()) {
                    c.vm().approve();
                    QVERIFY(waitUntil([&] { return !c.vm().hasPendingConfirmation(); }));
                }
            }
        }
        const int rows = c.vm().rows()->count();
        QVERIFY(rows >= 9);
        QVERIFY(waitUntil([&] { return qAbs(transcript->property("distanceToEnd").toDouble()) < 1; }));
        QString why;
        QVERIFY2(everyRowDrawn(list, &why), qPrintable(why));

        // Scrolled away from the end, "Latest" brings the last rows back, drawn.
        c.view.wheel(list, 10);
        QVERIFY(waitUntil([&] { return c.visible(QStringLiteral("latestButton")); }));
        QVERIFY(c.view.click(QStringLiteral("latestButton")));
        QVERIFY(waitUntil([&] { return qAbs(transcript->property("distanceToEnd").toDouble()) < 1; }));
        QVERIFY(everyRowDrawn(list, &why));

        // The same conversation opened again.
        auto reopened = c.f.makeObjects(c.vm().session());
        ViewFixture again;
        QVERIFY(again.load(kView, {{QStringLiteral("objects"), QVariant::fromValue(reopened.get())}}));
        QQuickItem *list2 = again.find(QStringLiteral("transcriptList"));
        QQuickItem *transcript2 = again.find(QStringLiteral("chatTranscript"));
        QVERIFY(waitUntil([&] { return qAbs(transcript2->property("distanceToEnd").toDouble()) < 1; }));
        again.grab(QStringLiteral("reopened-at-end"));
        QVERIFY2(everyRowDrawn(list2, &why), qPrintable(why));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
        QVERIFY2(again.noWarnings(), qPrintable(again.warnings().join(u'\n')));
    }

    void headerPinMenuAndTitle()
    {
        ShownChat c;
        c.f.provider->setResponder([](const ScriptedRequest &, int) { return ScriptedReply::stalling(); });
        QVERIFY(c.show());
        QCOMPARE(c.view.text(QStringLiteral("chatTitle")), QStringLiteral("New Chat"));
        QCOMPARE(c.view.text(QStringLiteral("modelLabel")), QStringLiteral("Sonnet 4 6"));
        int pins = 0;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::chatPinChanged, c.objects.get(), [&](const Notification &) { ++pins; });
        QVERIFY(c.view.click(QStringLiteral("pinButton")));
        QVERIFY(UserSettings::instance().boolean(SettingsKeys::chatWindowPinned, false));
        QCOMPARE(c.view.find(QStringLiteral("pinButton"))->property("symbol").toString(), QStringLiteral("pin.fill"));
        QVERIFY(c.view.click(QStringLiteral("pinButton")));
        QVERIFY(!UserSettings::instance().boolean(SettingsKeys::chatWindowPinned, true));
        QCOMPARE(pins, 2);

        // The menu: choose a row by clicking it.
        QVERIFY(c.view.click(QStringLiteral("modelMenuButton")));
        QQuickItem *row = nullptr;
        QVERIFY(waitUntil([&] {
            row = c.view.find(QStringLiteral("modelRow:openai:gpt-4.1-mini"));
            return row && row->isVisible() && row->height() > 0;
        }));
        QTest::qWait(50);
        qInfo() << "menu:" << c.view.grab(QStringLiteral("chat-model-menu"));
        QVERIFY(c.view.click(row));
        QCOMPARE(c.vm().currentProviderId(), QStringLiteral("openai"));
        // A choice closes the menu, as menus do.
        QVERIFY(
            waitUntil([&] { return !c.view.findObject(QStringLiteral("modelMenu"))->property("visible").toBool(); }));
        QCOMPARE(c.view.text(QStringLiteral("modelLabel")), QStringLiteral("GPT 4.1 Mini"));

        // While a reply streams the menu is locked and says why.
        c.vm().setInputText(QStringLiteral("Hello"));
        c.vm().send();
        QQuickItem *menuButton = c.view.find(QStringLiteral("modelMenuButton"));
        QVERIFY(!menuButton->isEnabled());
        QCOMPARE(c.view.findObject(QStringLiteral("modelMenuHelp"))->property("text").toString(),
            QStringLiteral("Cannot switch models while the agent is responding"));
        QCOMPARE(c.view.text(QStringLiteral("chatTitle")), QStringLiteral("New conversation"));
        c.vm().stop();
        QVERIFY(waitUntil([&] { return menuButton->isEnabled(); }));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    void voiceButtonFollowsTheDictation()
    {
        ShownChat c;
        QVERIFY(c.show());
        FakeVoiceInput *voice = ChatWindowFixture::voiceOf(*c.objects);
        QQuickItem *button = c.view.find(QStringLiteral("voiceButton"));
        struct State {
            const char *name;
            bool recording, finalizing;
            const char *accessible, *strip;
        };
        const State states[] {
            {"idle", false, false, "Start voice input", ""},
            {"recording", true, false, "Stop voice recording", "Recording"},
            {"both flags: recording wins", true, true, "Stop voice recording", "Recording"},
            {"finalizing", false, true, "Cancel transcription", "Transcribing audio\u2026"},
        };
        for (const State &state : states) {
            voice->set(state.recording, state.finalizing);
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(state.accessible));
            const QString strip = QString::fromUtf8(state.strip);
            QCOMPARE(c.visible(QStringLiteral("voiceStateText")), !strip.isEmpty());
            if (!strip.isEmpty())
                QCOMPARE(c.view.text(QStringLiteral("voiceStateText")), strip);
            if (QByteArray(state.name) == "recording") {
                QTest::qWait(30);
                qInfo() << "recording:" << c.view.grab(QStringLiteral("chat-voice-recording"));
            }
        }
        // Dictation into the field through the real view, typed text kept before it.
        voice->set(false, false);
        c.vm().setInputText(QStringLiteral("Note:"));
        QVERIFY(c.view.click(button));
        QCOMPARE(voice->toggles, 1);
        voice->say(QStringLiteral("call the bank"));
        QCOMPARE(c.fieldText(), QStringLiteral("Note: call the bank"));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    void columnOrderAndMinimumSize()
    {
        ShownChat c;
        c.f.provider->setResponder([](const ScriptedRequest &, int call) {
            if (call != 1)
                return ScriptedReply::text(QStringLiteral("Listed."));
            return ScriptedReply::toolUse(QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls -la\"}"));
        });
        QVERIFY(c.show());
        c.view.find(QStringLiteral("commandPaletteView"))->setHeight(720); // room for every row
        c.objects->context()->handleDroppedUrls({QUrl::fromLocalFile(c.f.folder(QStringLiteral("project"))),
            QUrl::fromLocalFile(c.f.file(QStringLiteral("photo.png"), "\x89PNG\r\n\x1a\n"))});
        c.vm().setInputText(QStringLiteral("What is in my project?"));
        c.vm().send();
        QVERIFY(waitUntil([&] { return c.vm().taskJustCompleted(); }));
        c.vm().setInputText(QStringLiteral("List it in detail"));
        c.vm().send();
        QVERIFY(waitUntil([&] { return c.vm().hasPendingConfirmation(); }));
        c.vm().showError(QStringLiteral("The microphone is not available."));
        c.vm().handleEvent(AgentEvent::done({10, 5}));
        c.objects->context()->handleDroppedUrls({QUrl::fromLocalFile(c.f.file(QStringLiteral("notes.txt")))});
        QVERIFY(waitUntil([&] {
            return c.visible(QStringLiteral("toolApprovalCard")) && c.visible(QStringLiteral("chatErrorBanner"))
                && c.visible(QStringLiteral("taskDoneBanner")) && c.visible(QStringLiteral("folderChips"))
                && c.visible(QStringLiteral("attachmentChips"));
        }));
        const QStringList order {"chatTranscript", "toolApprovalCard", "chatErrorBanner", "taskDoneBanner",
            "folderChips", "attachmentChips", "inputBar"};
        // Until the banners have slid and faded in: a frame drawn leaves every row as it was.
        auto still = [&] {
            auto reading = [&] {
                QList<qreal> values;
                for (const QString &name : order)
                    values << c.top(name) << c.view.find(name)->opacity();
                return values;
            };
            const QList<qreal> before = reading();
            QSignalSpy frame(c.view.window(), &QQuickWindow::frameSwapped);
            c.view.window()->update();
            frame.wait(200);
            return reading() == before;
        };
        QVERIFY(waitUntil(still));
        qInfo() << "column:" << c.view.grab(QStringLiteral("chat-column"));
        ViewFixture::usePalette(true);
        // In its window the frame behind the view draws the desktop's window colour.
        c.view.window()->setColor(QGuiApplication::palette().window().color());
        QVERIFY(waitUntil(still));
        qInfo() << "dark:" << c.view.grab(QStringLiteral("chat-column-dark"));
        for (qsizetype i = 1; i < order.size(); ++i)
            QVERIFY2(c.top(order.at(i - 1)) < c.top(order.at(i)), qPrintable(order.at(i)));
        // A card with no risk warning has the orange tint.
        QCOMPARE(c.view.find(QStringLiteral("toolApprovalCard"))->property("dangerous").toBool(), false);

        QCOMPARE(c.view.window()->minimumSize(), QSize(500, 300));
        c.view.window()->resize(320, 200);
        c.vm().deny();
        QVERIFY(waitUntil([&] { return !c.vm().hasActiveRun(); }));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }
};

QTEST_MAIN(TestCommandPaletteView)
#include "tst_CommandPaletteView.moc"
