#include "ShownChat.h"
#include "app/NotificationCenter.h"
#include "core/AgentEvent.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "support/SaidOutcome.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using namespace std::chrono_literals;

namespace {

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

} // namespace

// The whole chat window: its column, header, empty state, and answers as they stream.
class TestCommandPaletteView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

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
        QCOMPARE(greeting->text(QAccessible::Name), c.vm().emptyState()->greeting());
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

    // What the window does not show it does not hold: no menu, tooltip, hover card, file
    // question or approval card is built until it shows, so a screen reader is told nothing of
    // them; a card made for a waiting call goes with the call, and a hover help with the hover.
    void hiddenPiecesNotBuilt()
    {
        ShownChat c;
        c.f.provider->enqueue(ScriptedReply::toolUse(
            QStringLiteral("shell_command"), QStringLiteral("{\"command\":\"ls\"}"), QStringLiteral("t1")));
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.fieldFocused(); }));
        const auto built = [&] {
            QStringList found;
            const QList<QObject *> all = c.view.find(QStringLiteral("commandPaletteView"))->findChildren<QObject *>();
            for (QObject *object : all) {
                if (object->inherits("QQuickPopup") || object->objectName() == QLatin1String("toolApprovalCard"))
                    found << QString::fromLatin1(object->metaObject()->className()) + u' ' + object->objectName();
            }
            return found;
        };
        QCOMPARE(built(), QStringList());

        QQuickItem *field = c.field();
        QTest::mouseMove(c.view.window(), field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint());
        QObject *help = c.view.findObject(QStringLiteral("fieldHelp"));
        QVERIFY(waitUntil([&] { return help->property("opened").toBool(); }));
        QTest::mouseMove(c.view.window(), QPoint(field->mapToScene(QPointF(0, 0)).x(), 20));
        QVERIFY(waitUntil([&] { return built().isEmpty(); }));

        c.vm().composer()->setInputText(QStringLiteral("List my files"));
        c.vm().send();
        QVERIFY(waitUntil([&] { return c.visible(QStringLiteral("toolApprovalCard")); }));
        // The card made for the waiting call takes the keys, as a card the call arrived at does.
        QVERIFY(waitUntil([&] { return c.view.find(QStringLiteral("toolApprovalCard"))->hasActiveFocus(); }));
        c.vm().runs()->deny();
        QVERIFY(waitUntil([&] { return !c.vm().runs()->hasPendingConfirmation(); }));
        QVERIFY(waitUntil([&] { return built().isEmpty(); }));
        c.vm().runs()->stop();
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
        c.vm().composer()->setInputText(QStringLiteral("Tell me at length"));
        c.vm().send();
        if (ending == QLatin1String("stop")) {
            QVERIFY(waitUntil([&] { return c.vm().runs()->streamingTextShown().size() == answer.size(); }, 20000));
            QVERIFY(waitUntil(atEnd));
            QVERIFY(c.view.click(QStringLiteral("stopButton")));
        }
        QVERIFY(waitUntil(
            [&] { return !c.vm().runs()->hasActiveRun() || c.vm().runs()->hasPendingConfirmation(); }, 20000));
        if (c.vm().runs()->hasPendingConfirmation()) { // the file read asks first
            QVERIFY2(waitUntil(atEnd), qPrintable(where()));
            QVERIFY(waitUntil([&] { return c.vm().arming()->isArmed(); }));
            c.vm().approve();
            QVERIFY(waitUntil([&] { return !c.vm().runs()->hasActiveRun(); }, 20000));
        }
        QVERIFY(!c.vm().runs()->isStreaming());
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
            c.vm().composer()->setInputText(QString::fromLatin1(question));
            c.vm().send();
            while (c.vm().runs()->hasActiveRun()) {
                QVERIFY(waitUntil(
                    [&] { return !c.vm().runs()->hasActiveRun() || c.vm().runs()->hasPendingConfirmation(); }, 20000));
                if (c.vm().runs()->hasPendingConfirmation()) {
                    QVERIFY(waitUntil([&] { return c.vm().arming()->isArmed(); }));
                    c.vm().approve();
                    QVERIFY(waitUntil([&] { return !c.vm().runs()->hasPendingConfirmation(); }));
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
        auto reopened = c.f.makeObjects(c.vm().conversation()->session());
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
        QVERIFY(waitUntil([&] {
            QObject *menu = c.view.findObject(QStringLiteral("modelMenu"));
            return !menu || !menu->property("visible").toBool();
        }));
        QCOMPARE(c.view.text(QStringLiteral("modelLabel")), QStringLiteral("GPT 4.1 Mini"));
        QVERIFY(outcomeSaid(c.view.window(), QStringLiteral("Model: GPT 4.1 Mini")));

        // While a reply streams the menu is locked and says why.
        c.vm().composer()->setInputText(QStringLiteral("Hello"));
        c.vm().send();
        QQuickItem *menuButton = c.view.find(QStringLiteral("modelMenuButton"));
        QVERIFY(!menuButton->isEnabled());
        QCOMPARE(c.view.findObject(QStringLiteral("modelMenuHelp"))->property("text").toString(),
            QStringLiteral("Cannot switch models while the agent is responding"));
        QCOMPARE(c.view.text(QStringLiteral("chatTitle")), QStringLiteral("New conversation"));
        c.vm().runs()->stop();
        QVERIFY(waitUntil([&] { return menuButton->isEnabled(); }));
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
        c.vm().composer()->setInputText(QStringLiteral("What is in my project?"));
        c.vm().send();
        QVERIFY(waitUntil([&] { return c.vm().runs()->taskJustCompleted(); }));
        c.vm().composer()->setInputText(QStringLiteral("List it in detail"));
        c.vm().send();
        QVERIFY(waitUntil([&] { return c.vm().runs()->hasPendingConfirmation(); }));
        c.vm().showError(QStringLiteral("The microphone is not available."));
        c.vm().runs()->handleEvent(AgentEvent::done({10, 5}));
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
        c.vm().runs()->deny();
        QVERIFY(waitUntil([&] { return !c.vm().runs()->hasActiveRun(); }));
        QVERIFY2(c.view.noWarnings(), qPrintable(c.view.warnings().join(u'\n')));
    }
};

QTEST_MAIN(TestCommandPaletteView)
#include "tst_CommandPaletteView.moc"
