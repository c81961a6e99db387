/*
 * Drives the message field of a shown chat window with real key presses, clicks and pointer moves,
 * and compares what the window shows with what the view model holds. Most tests show the window,
 * wait for the field to take focus, act, and then read both sides. Replies come from a scripted
 * provider, often one that stalls, so the state during a run can be inspected for as long as
 * needed before the test stops it. Storage failures are real ones, made with a damaged database
 * file or a full disk, while dictation comes from a fake that the test steers.
 */
#include "ShownChat.h"
#include "app/NotificationCenter.h"
#include "core/Delay.h"
#include "persistence/SessionManager.h"
#include "persistence/SqliteConnection.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"
#include "support/SaidOutcome.h"

#include <QAccessible>
#include <QColor>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

namespace {

// A database of this build whose sessions table lies on a page of garbage: nothing can be
// written into it.
QString damagedDatabase(const QString &folder)
{
    const QString path = folder + QStringLiteral("/kestrune.db");
    // Opening and closing the database once creates the file with its tables, so there is a
    // sessions table to damage, and leaves it closed before its bytes are changed.
    AppDatabase(path).close();
    qint64 page = 0;
    qint64 pageSize = 0;
    {
        // The inner block ends the reader's life before the file is opened for writing.
        SqliteConnection reader(path, SqliteConnection::OpenMode::ReadOnly);
        // The root page is where SQLite starts each look into the table, so ruining that one page
        // is enough to make the table unusable while the schema can still be read.
        page = reader.scalar(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'sessions'")).toLongLong();
        pageSize = reader.scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
    }
    QFile file(path);
    // SQLite counts pages from 1, so page 5 with 4096-byte pages starts at byte 16384. Page 1
    // holds the file header and schema and must stay whole; a missing table would give 0, which is
    // refused here too.
    if (page < 2 || !file.open(QIODevice::ReadWrite) || !file.seek((page - 1) * pageSize))
        qFatal("cannot damage the fixture");
    QByteArray garbage(pageSize, '\0');
    // The bytes vary with the position: 0x5A first, then 0x57. The first byte of a table page
    // names its type, and 0x5A is none that SQLite knows, so the page is rejected as corrupt.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char(0x5A ^ (i * 13));
    file.write(garbage);
    return path;
}

} // namespace

// The message field and its controls in a shown chat window: keys, focus, help, dictation.
class TestChatInputBar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    // The scale is global and outlives a test. Resetting it here also covers a test that returned
    // early from a failed check.
    void cleanup() { Delay::setScale(1.0); }

    // The caret stands between "ab" and "cd" in each row, so a line break gives "ab\ncd", while a
    // send takes the whole "abcd" and leaves the field empty.
    void returnKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<QString>("field"); // what the field holds after the key
        QTest::addColumn<QString>("sent"); // what was sent, if anything
        QTest::newRow("Return sends") << int(Qt::Key_Return) << 0 << false << ""
                                      << "abcd";
        // Qt marks keypad keys with a modifier of their own, which must not be taken for a
        // Shift-like one that changes what the key does.
        QTest::newRow("keypad Enter sends") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << ""
                                            << "abcd";
        QTest::newRow("Shift+Return breaks at the caret")
            << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << "ab\ncd"
            << "";
        QTest::newRow("Shift+Alt+Return too")
            << int(Qt::Key_Return) << int(Qt::ShiftModifier | Qt::AltModifier) << false << "ab\ncd"
            << "";
        // A key held down repeats; it must neither send again nor break the line.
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
        // The reply is left hanging, so the run is still streaming when the second half of the
        // test looks at the field.
        c.f.provider->setResponder([](const ScriptedRequest &, int) { return ScriptedReply::stalling(); });
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); })); // focused shortly after showing
        c.view.typeText(c.view.window(), QStringLiteral("abcd"));
        QCOMPARE(c.vm().composer()->inputText(), QStringLiteral("abcd"));
        c.field()->setProperty("cursorPosition", 2);
        c.key(key, Qt::KeyboardModifiers(modifiers), autoRepeat);
        QCOMPARE(c.vm().composer()->inputText(), field);
        QCOMPARE(c.fieldText(), field);
        QCOMPARE(sentText(c.vm()), sent);
        if (!sent.isEmpty()) {
            // While the reply streams the field is disabled: Return does nothing.
            QVERIFY(c.vm().runs()->isStreaming());
            QVERIFY(!c.field()->isEnabled());
            // The text is set through the composer because the disabled field takes no typing.
            // With text waiting, a Return that got through would send it and raise the message
            // count above 1.
            c.vm().composer()->setInputText(QStringLiteral("more"));
            c.key(Qt::Key_Return);
            QCOMPARE(c.vm().composer()->inputText(), QStringLiteral("more"));
            QCOMPARE(c.vm().displayMessages().size(), 1);
            c.vm().runs()->stop();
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
        // The folder button is the next stop in the tab order; moving controls around in the
        // window can change this.
        QCOMPARE(c.view.window()->activeFocusItem(), c.view.find(QStringLiteral("folderButton")));
        // Qt reports Shift+Tab as a key of its own, Backtab, with Shift still held.
        c.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(c.fieldFocused());
        QCOMPARE(c.vm().composer()->inputText(), QStringLiteral("ab"));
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
        // One interface is kept for the whole test and its state is asked for anew at each step,
        // as a screen reader holding on to the field would do.
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(c.field());
        QVERIFY(field);
        // The names include the alpha channel, so text dimmed by transparency alone still counts
        // as a different colour.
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
        QVERIFY(c.vm().runs()->isStreaming());
        QVERIFY(!c.field()->isEnabled());
        qInfo() << "disabled state" << field->state().disabled << field->state().editable << field->state().readOnly;
        QVERIFY(field->state().disabled);
        QVERIFY(!field->state().editable);
        const QStringList disabledColours = colours();
        QVERIFY(disabledColours.at(0) != enabledColours.at(0));
        QVERIFY(disabledColours.at(1) != enabledColours.at(1));
        QQuickItem *caret = c.view.find(QStringLiteral("caret"));
        // Either is fine during a run: no caret item at all, or one that is hidden.
        QVERIFY(!caret || !caret->isVisible());
        // The send emptied the field, so whatever turned up in it now could only come from these
        // keys.
        c.view.typeText(c.view.window(), QStringLiteral("lost"));
        QCOMPARE(c.fieldText(), QString());
        QCOMPARE(c.vm().composer()->inputText(), QString());
        qInfo() << "streaming:" << c.view.grab(QStringLiteral("field-while-streaming"));

        c.vm().runs()->stop();
        QVERIFY(c.field()->isEnabled());
        QVERIFY(!field->state().disabled);
        QCOMPARE(colours(), enabledColours);
        // Nothing here sets the focus: the field has to take it back by itself once the run is
        // over.
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    void blankInputAndStop()
    {
        ShownChat c;
        // The reply delivers some text and then hangs, so there is an answer on screen to
        // interrupt.
        c.f.provider->setResponder([](const ScriptedRequest &, int) {
            const QList<ModelResponse> before {ModelText {QStringLiteral("Partial answer")}};
            return ScriptedReply::stalling(before);
        });
        QVERIFY(c.show());
        QQuickItem *send = c.view.find(QStringLiteral("sendButton"));
        QVERIFY(!send->isEnabled());
        // The button and the send judge blanks differently. Three spaces enable the button, but
        // the click sends nothing and leaves the spaces in place.
        c.vm().composer()->setInputText(QStringLiteral("   "));
        QVERIFY(send->isEnabled()); // blanks count as content
        QCOMPARE(send->property("help").toString(), QStringLiteral("Send message"));
        QVERIFY(c.view.click(send));
        QVERIFY(c.vm().displayMessages().isEmpty());
        QCOMPARE(c.vm().composer()->inputText(), QStringLiteral("   "));

        c.vm().composer()->setInputText(QStringLiteral("Write a long story"));
        QVERIFY(c.view.click(send));
        // The partial text is the sign that the run is well under way; the controls are compared
        // after that.
        QVERIFY(waitUntil([&] { return c.vm().runs()->streamingTextShown() == QStringLiteral("Partial answer"); }));
        QVERIFY(c.visible(QStringLiteral("stopButton")));
        QVERIFY(!c.visible(QStringLiteral("sendButton")));
        QVERIFY(!c.view.find(QStringLiteral("voiceButton"))->isEnabled());
        // Files can still be attached for the next message during a reply, whereas dictation would
        // write into a disabled field.
        QVERIFY(c.view.find(QStringLiteral("attachButton"))->isEnabled());
        // Without this the focus check after the stop would prove less, since the field might
        // simply have kept the focus.
        c.field()->setFocus(false); // the caret left the field
        QVERIFY(c.view.click(QStringLiteral("stopButton")));
        QVERIFY(c.visible(QStringLiteral("sendButton")));
        QVERIFY(!c.visible(QStringLiteral("stopButton")));
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        // Shown and said, until the next run starts.
        QVERIFY(outcomeSaid(c.view.window(), QStringLiteral("Stopped — reply to continue, or start a new chat")));
        QVERIFY(c.visible(QStringLiteral("taskDoneBanner")));
        QCOMPARE(c.view.text(QStringLiteral("doneText")), QStringLiteral("Stopped — reply to continue, or start a new chat"));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // The field's "Shift+Return" help goes when the pointer leaves, and when an approval card
    // comes while the pointer rests on the field (it would cover the card).
    void fieldHelpHidesWhenThePointerLeavesOrACardComes()
    {
        ShownChat c;
        // The scripted reply asks to run a shell command, which brings up the approval. The run is
        // stopped at the end without an answer to it.
        c.f.provider->enqueue(ScriptedReply::toolUse(
            QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"), QStringLiteral("t1")));
        QVERIFY(c.show());
        QObject *help = c.view.findObject(QStringLiteral("fieldHelp"));
        QVERIFY(help);
        QQuickItem *field = c.field();
        const QPoint onField = field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint();
        QTest::mouseMove(c.view.window(), onField);
        QVERIFY(waitUntil([&] { return help->property("shown").toBool(); }));
        // The pointer goes straight up to a spot near the top of the window, well off the field.
        QTest::mouseMove(c.view.window(), QPoint(onField.x(), 20));
        QVERIFY(waitUntil([&] { return !help->property("shown").toBool(); }));

        QTest::mouseMove(c.view.window(), onField);
        QVERIFY(waitUntil([&] { return help->property("shown").toBool(); }));
        // Text and send go through the view model, so the pointer stays where it is and the help
        // can be hidden by the approval alone.
        c.vm().composer()->setInputText(QStringLiteral("List my files"));
        c.vm().send();
        QVERIFY(waitUntil([&] { return c.vm().runs()->hasPendingConfirmation(); }));
        // There is no further wait: once the approval is pending the help must be gone, not still
        // on its way out.
        QVERIFY(!help->property("shown").toBool());
        QVERIFY(!help->property("visible").toBool());
        c.vm().runs()->stop();
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // The caret blinks after the user's last move in the field, then rests lit, so an idle
    // window draws nothing.
    void caretRestsLitOnceNothingHappens()
    {
        // The scale is set before the window exists, so that the blinking which starts as the
        // field gains focus is shortened too.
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
        // Blinking may end in either half of its cycle, so the caret must be lit again explicitly
        // when it stops.
        QVERIFY(c.view.find(QStringLiteral("caret"))->isVisible());
        QQuickItem *caret = c.view.find(QStringLiteral("caret"));
        const qreal before = caret->x();
        // Typing starts a new spell of blinking after the first has ended, and that one must run
        // out in the same way.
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
        c.vm().composer()->setInputText(QStringLiteral("half-typed"));
        c.field()->setFocus(false);
        QVERIFY(!c.fieldFocused());
        // The payload is a number, not text. Such a post must leave both the half-typed words and
        // the focus alone.
        NotificationCenter::defaultCenter().post(NotificationCenter::prefillChat, 7);
        QCOMPARE(c.fieldText(), QStringLiteral("half-typed"));
        QVERIFY(!c.fieldFocused());
        // Text replaces what was in the field instead of being added to it. The checks follow
        // without a wait, so the post has to be handled before it returns.
        NotificationCenter::defaultCenter().post(NotificationCenter::prefillChat, QStringLiteral("meeting notes"));
        QCOMPARE(c.fieldText(), QStringLiteral("meeting notes"));
        QVERIFY(c.fieldFocused());
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    // A message the database refuses stays in the field, nothing of it shown as sent, with
    // words that name what refused it; once the disk takes it, Return sends it.
    void aRefusedMessageStaysInTheField_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::addColumn<QString>("words");
        // The expected words come from the same functions that the application takes them from, so
        // rewording a message does not break the test, but showing the wrong one does.
        QTest::newRow("damaged file") << false << SessionManager::damagedFileFailure();
        QTest::newRow("full disk") << true << SessionManager::saveFailure(WriteRefusal::Kind::DiskFull);
    }
    void aRefusedMessageStaysInTheField()
    {
        QFETCH(bool, fullDisk);
        QFETCH(QString, words);
        // The order of these declarations matters: locals are destroyed in reverse, so the chat
        // goes first, then the disk its database lies on, then the folder that holds the disk.
        QTemporaryDir mounts;
        std::optional<FullDisk> disk;
        if (fullDisk) {
            disk.emplace(mounts.filePath(QStringLiteral("disk")), 1024);
            // Not each machine can provide such a disk; there the row is skipped with a reason and
            // does not fail.
            if (!disk->available())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::Root, disk->skipReason());
        }
        // The chat is given its database path here: on the small disk for the full-disk row,
        // otherwise a damaged file made in the fixture's own folder.
        ShownChat c([&](const QString &root) {
            return disk ? disk->folder() + QStringLiteral("/kestrune.db") : damagedDatabase(root);
        });
        c.f.provider->setResponder([](const ScriptedRequest &, int) { return ScriptedReply::stalling(); });
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        const QString typed = QStringLiteral("Book the 9:40 train to Leeds");
        c.view.typeText(c.view.window(), typed);
        // The disk is filled after the window is up and the text typed, so the database was opened
        // with room to spare and the send is what meets the refusal.
        if (disk)
            disk->fill();

        c.key(Qt::Key_Return);
        QCOMPARE(c.fieldText(), typed);
        QCOMPARE(c.vm().composer()->inputText(), typed);
        QVERIFY(c.vm().displayMessages().isEmpty());
        QVERIFY(!c.vm().runs()->isStreaming());
        // The message has to be stored before the provider is asked, so a refused write means that
        // no request goes out.
        QCOMPARE(c.f.provider->requestCount(), 0);
        QCOMPARE(c.vm().errorMessage(), std::optional(words));
        QQuickItem *banner = c.view.find(QStringLiteral("chatErrorBanner"));
        QTRY_COMPARE(banner->opacity(), 1.0); // slid in
        // A screen reader must be told the same words that the banner shows.
        QCOMPARE(QAccessible::queryAccessibleInterface(banner)->text(QAccessible::Name), words);
        QVERIFY(c.fieldFocused()); // typing goes on where it was
        qInfo() << "refused:"
                << c.view.grab(fullDisk ? QStringLiteral("refused-full-disk") : QStringLiteral("refused-damaged"));

        // Pressed again, the same: nothing is lost by trying.
        c.key(Qt::Key_Return);
        QCOMPARE(c.fieldText(), typed);
        QVERIFY(c.vm().displayMessages().isEmpty());
        // A damaged file does not recover, so that row ends here; the rest needs a disk with room
        // again.
        if (!disk)
            return;
        disk->release();
        c.key(Qt::Key_Return);
        QCOMPARE(c.fieldText(), QString());
        QCOMPARE(sentText(c.vm()), typed);
        QVERIFY(c.vm().runs()->isStreaming());
        QCOMPARE(c.vm().errorMessage(), std::nullopt);
        // One message is stored after three presses, which shows that the two refused attempts
        // left nothing behind.
        QCOMPARE(c.vm().conversation()->storedMessages().size(), 1);
        c.vm().runs()->stop();
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }

    void voiceButtonFollowsTheDictation()
    {
        ShownChat c;
        QVERIFY(c.show());
        // The fake stands in for the microphone: the test sets its flags and speaks through it,
        // and it counts how often it was toggled.
        FakeVoiceInput *voice = ChatWindowFixture::voiceOf(*c.objects);
        QQuickItem *button = c.view.find(QStringLiteral("voiceButton"));
        // Two flags make four combinations, and the table covers them all. An empty strip text
        // means that the strip is hidden.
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
            // QByteArray compares the characters; comparing the two plain pointers would compare
            // addresses.
            if (QByteArray(state.name) == "recording") {
                QTest::qWait(30);
                qInfo() << "recording:" << c.view.grab(QStringLiteral("chat-voice-recording"));
            }
        }
        // Dictation into the field through the real view, typed text kept before it.
        voice->set(false, false);
        // The loop ended in the finalizing state, so the flags were cleared first. One space is
        // put between the typed and the spoken words: "Note:" and "call the bank" become "Note:
        // call the bank".
        c.vm().composer()->setInputText(QStringLiteral("Note:"));
        QVERIFY(c.view.click(button));
        QCOMPARE(voice->toggles, 1);
        voice->say(QStringLiteral("call the bank"));
        QCOMPARE(c.fieldText(), QStringLiteral("Note: call the bank"));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }
};

QTEST_MAIN(TestChatInputBar)
#include "tst_ChatInputBar.moc"
