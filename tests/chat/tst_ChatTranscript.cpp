#include "app/AppState.h"
#include "app/ChatRowModel.h"
#include "chat/ChatViewModel.h"
#include "chat/TranscriptModel.h"
#include "chat/TipGenerator.h"
#include "text/MarkdownBlocks.h"
#include "text/MarkdownDocument.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QQuickTextDocument>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QQmlContext>
#include <QStyleHints>
#include <QQmlProperty>
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QMutex>
#include <QSet>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QQuickItem>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/chat/ChatTranscript.qml");

// A chat over a real database and a scripted model, its transcript shown offscreen. Key reads
// are counted and answered from `keys`.
struct ShownTranscript {
    TestEnvironment env;
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    AppState appState {db};
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    // Shared with the key reader, which may still run on the pool when a test ends.
    struct KeyBook {
        QMutex mutex;
        QStringList reads;
        QHash<QString, QString> keys;
    };
    std::shared_ptr<KeyBook> book = std::make_shared<KeyBook>();
    QSharedPointer<ChatViewModel> vm;
    ViewFixture view;
    QObject *root = nullptr;

    ShownTranscript(const QString &providerId = QStringLiteral("ollama"))
    {
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, providerId);
        ChatServices services;
        services.database = db;
        services.appState = &appState;
        services.providerFor
            = [provider = provider](const QString &, QString *) -> ModelProviderPtr { return provider; };
        services.loadKey = [book = book](const QString &account) -> std::optional<QString> {
            QMutexLocker lock(&book->mutex);
            book->reads.append(account);
            return book->keys.contains(account) ? std::optional(book->keys.value(account)) : std::nullopt;
        };
        vm = ChatViewModel::create(std::nullopt, services);
    }
    bool show(int height = 420)
    {
        root = view.load(kView,
            {{QStringLiteral("viewModel"), QVariant::fromValue(vm.data())}, {QStringLiteral("width"), 560},
                {QStringLiteral("height"), height}});
        return root;
    }
    // The transcript between two buttons, so that Tab has somewhere to come from and go to.
    bool showBetweenButtons(int height = 420)
    {
        QObject *host = view.loadInline(R"QML(
            import QtQuick
            import QtQuick.Controls.Basic
            import Kestrune
            Item {
                id: host
                required property ChatViewModel viewModel
                width: 560
                height: transcript.height + 80
                Button { objectName: "before"; text: "Before"; width: 100; height: 30 }
                ChatTranscript {
                    id: transcript
                    objectName: "transcriptView"
                    y: 40
                    width: 560
                    height: )QML" + QByteArray::number(height) + R"QML(
                    viewModel: host.viewModel
                }
                Button { objectName: "after"; text: "After"; y: transcript.y + transcript.height + 5; width: 100; height: 30 }
            })QML",
            {{QStringLiteral("viewModel"), QVariant::fromValue(vm.data())}});
        root = host ? view.find(QStringLiteral("transcriptView")) : nullptr;
        return root;
    }
    QQuickItem *list() { return view.find(QStringLiteral("transcriptList")); }
    // The row of an answer's block at list row `index`, when built.
    QQuickItem *blockAt(int index)
    {
        QQuickItem *slot = rowAt(index);
        return slot ? slot->findChildren<QQuickItem *>(QRegularExpression(QStringLiteral("^answerBlock\\d+$"))).value(0)
                    : nullptr;
    }
    // The text item of the answer's block at list row `index`.
    QQuickItem *textAt(int index)
    {
        QQuickItem *block = blockAt(index);
        return block ? block->property("textItem").value<QQuickItem *>() : nullptr;
    }
    // A point of the window at place `position` of the text at list row `index`.
    QPoint placeIn(int index, int position)
    {
        QQuickItem *text = textAt(index);
        QRectF at;
        QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, at), Q_ARG(int, position));
        return text->mapToScene(QPointF(at.x(), at.y() + at.height() / 2)).toPoint();
    }
    QQuickItem *focused() { return view.window()->activeFocusItem(); }
    QString focusedBlock()
    {
        QQuickItem *item = focused();
        while (item && !QRegularExpression(QStringLiteral("^answerBlock\\d+$")).match(item->objectName()).hasMatch())
            item = item->parentItem();
        return item ? item->property("messageId").toString() + u'#' + item->property("blockIndex").toString()
                    : QString();
    }
    QString idOf(int row) const { return vm->rows()->at(row).id.toString(); }
    double distance() { return root->property("distanceToEnd").toDouble(); }
    bool visible(const QString &name)
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    static QList<DisplayMessage> answers(int count)
    {
        QList<DisplayMessage> rows;
        for (int i = 0; i < count; ++i) {
            DisplayMessage row;
            row.role = i % 2 ? MessageRole::Assistant : MessageRole::User;
            row.kind = DisplayMessageKind::makeText(
                QStringLiteral("Row %1: %2")
                    .arg(i)
                    .arg(i % 3 ? QStringLiteral("short") : QString(200, u'w').replace(u'w', QStringLiteral("word "))));
            rows.append(row);
        }
        return rows;
    }
    void wheel(int notches) { view.wheel(list(), notches); }
    // The accessible names of the answer blocks built, by their index in the list.
    QStringList blockNames()
    {
        QStringList names;
        for (int i = 0; i < list()->property("count").toInt(); ++i) {
            QQuickItem *slot = rowAt(i);
            QQuickItem *block = slot
                ? slot->findChildren<QQuickItem *>(QRegularExpression(QStringLiteral("^answerBlock\\d+$"))).value(0)
                : nullptr;
            if (block)
                names.append(QQmlProperty(block, QStringLiteral("Accessible.name"), qmlContext(block)).read().toString());
        }
        return names;
    }
    QQuickItem *rowAt(int index)
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
        return item;
    }
};

// A copy of a model's rows kept only from what its signals say: a row inserted, removed or
// changed is read when the signal names it, and never otherwise. A model that names the wrong
// rows, or too few of them, leaves the copy unlike the model.
class SignalMirror {
public:
    explicit SignalMirror(QAbstractItemModel &model)
        : m_model(model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context,
            [this](const QModelIndex &, int first, int last) {
                for (int row = first; row <= last; ++row)
                    m_rows.insert(row, read(row));
            });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_context,
            [this](const QModelIndex &, int first, int last) { m_rows.remove(first, last - first + 1); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
            [this](const QModelIndex &from, const QModelIndex &to) {
                for (int row = from.row(); row <= to.row(); ++row)
                    m_rows[row] = read(row);
            });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_context, [this] { m_rows = readAll(); });
        m_rows = readAll();
    }
    QStringList rows() const { return m_rows; }
    // The model as it is now.
    QStringList readAll() const
    {
        QStringList all;
        for (int row = 0; row < m_model.rowCount(); ++row)
            all.append(read(row));
        return all;
    }

private:
    // Everything a block row draws.
    QString read(int row) const
    {
        const QModelIndex at = m_model.index(row, 0);
        QStringList values;
        for (int role : {int(Qt::DisplayRole), int(ChatRowModel::KindRole), int(TranscriptModel::BlockKindRole),
                 int(TranscriptModel::RichTextRole), int(TranscriptModel::PlainTextRole),
                 int(TranscriptModel::BlockIndexRole), int(TranscriptModel::BlockCountRole)})
            values.append(at.data(role).toString());
        return values.join(u'|');
    }

    QAbstractItemModel &m_model;
    QObject m_context;
    QStringList m_rows;
};

// About 40 kB of Markdown: sixty sections of a heading, a paragraph, a list, now and then code
// and a table.
QString longAnswer()
{
    QString text;
    for (int s = 1; s <= 60; ++s) {
        text += QStringLiteral("## Section %1\n\nSteep the **leaves** for %2 minutes; see the "
                               "[guide](https://example.org/tea/%1) and keep *notes* of each cup, "
                               "since water, time and leaf all change the taste.\n\n")
                    .arg(s)
                    .arg(s % 7 + 2);
        text += QStringLiteral("- warm the pot first\n- measure the leaves\n  - two grams a cup\n- pour and wait\n\n");
        if (s % 3 == 0)
            text += QStringLiteral("```python\nfor cup in range(%1):\n    brew(cup)\n```\n\n").arg(s);
        if (s % 5 == 0)
            text += QStringLiteral("| Tea | Minutes |\n|---|---|\n| Green | 2 |\n| Black | 4 |\n\n");
    }
    return text;
}

} // namespace

class TestChatTranscript : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

    // Empty state, then typing dots, then the streaming reply, then neither.
    void transientRow()
    {
        ShownTranscript t;
        QVERIFY(t.show());
        QVERIFY(t.visible(QStringLiteral("emptyChatState")));
        QVERIFY(!t.visible(QStringLiteral("transcriptList")));
        QVERIFY(!t.visible(QStringLiteral("latestButton")));

        t.provider->enqueue(ScriptedReply::stalling());
        t.vm->setInputText(QStringLiteral("List two things"));
        t.vm->send();
        QTRY_VERIFY(t.visible(QStringLiteral("typingIndicator")));
        QVERIFY(!t.visible(QStringLiteral("emptyChatState")));
        QVERIFY(!t.visible(QStringLiteral("streamingBubble")));
        t.view.grab(QStringLiteral("typing"));

        // Piece by piece, so that blocks come in beside ones already drawn.
        t.vm->handleEvent(AgentEvent::textDelta(QStringLiteral("Here you are:")));
        QTRY_VERIFY(t.visible(QStringLiteral("streamingBlock")));
        t.vm->handleEvent(AgentEvent::textDelta(QStringLiteral("\n\n- one\n")));
        t.vm->handleEvent(AgentEvent::textDelta(QStringLiteral("- two")));
        QTRY_VERIFY(t.visible(QStringLiteral("streamingBlock")));
        QVERIFY(!t.visible(QStringLiteral("typingIndicator")));
        // The reply so far, a row per block, newest first: the list runs from the bottom up.
        QTRY_COMPARE(t.blockNames(), (QStringList {"• two", "• one", "Kestrune: Here you are:"}));
        // The cursor stands beside the last block, level with its bottom.
        QQuickItem *last = t.rowAt(0);
        QQuickItem *cursor = t.view.find(QStringLiteral("streamingCursor"), last);
        QQuickItem *text = t.view.find(QStringLiteral("streamingBlock"), last);
        QVERIFY(cursor && text);
        QCOMPARE(cursor->mapToScene(QPointF(0, cursor->height())).y(), text->mapToScene(QPointF(0, text->height())).y());
        QVERIFY(cursor->mapToScene(QPointF()).x()
            >= text->mapToScene(QPointF(std::min(text->width(), text->implicitWidth()), 0)).x());
        int cursors = 0;
        for (int i = 0; i < 3; ++i)
            cursors += int(t.rowAt(i)->findChildren<QQuickItem *>(QStringLiteral("streamingCursor")).size());
        QCOMPARE(cursors, 1);
        t.view.grab(QStringLiteral("streaming"));

        t.vm->stop();
        QTRY_VERIFY(!t.vm->isStreaming());
        QTRY_VERIFY(!t.visible(QStringLiteral("streamingBlock")) && !t.visible(QStringLiteral("typingIndicator")));
        // The stopped reply is a stored answer now, listed block by block as it was shown.
        QTRY_COMPARE(t.blockNames(), (QStringList {"• two", "• one", "Kestrune: Here you are:"}));
        QVERIFY(t.view.noWarnings());
    }

    // The list follows only while its end is in view; "Latest" and a send make it follow again.
    void followsOnlyAtTheEnd()
    {
        Delay::setScale(0.2);
        ShownTranscript t;
        t.vm->rows()->setRows(ShownTranscript::answers(60));
        QVERIFY(t.show());
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY(!t.visible(QStringLiteral("latestButton")));

        // The user scrolls up: the view stays there while rows arrive, and offers "Latest".
        QQuickItem *list = t.list();
        t.wheel(6);
        QTRY_VERIFY(t.visible(QStringLiteral("latestButton")));
        const double kept = list->property("contentY").toDouble();
        t.vm->rows()->append(ShownTranscript::answers(3).at(0));
        t.vm->rows()->append(ShownTranscript::answers(3).at(1));
        QTest::qWait(100);
        QCOMPARE(list->property("contentY").toDouble(), kept);
        t.view.grab(QStringLiteral("scrolled-up"));

        QVERIFY(t.view.click(QStringLiteral("latestButton")));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QTRY_VERIFY(!t.visible(QStringLiteral("latestButton")));
        t.vm->rows()->append(ShownTranscript::answers(1).at(0));
        QTRY_VERIFY(qAbs(t.distance()) < 1);

        // Scrolled back down to the end by the user, the list follows again.
        t.wheel(6);
        QTRY_VERIFY(t.visible(QStringLiteral("latestButton")));
        t.wheel(-20);
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY(t.root->property("following").toBool());
        t.vm->rows()->append(ShownTranscript::answers(1).at(0));
        QTRY_VERIFY(qAbs(t.distance()) < 1);

        // Scrolled up again, a send brings the end back.
        t.wheel(6);
        QTRY_VERIFY(t.visible(QStringLiteral("latestButton")));
        t.provider->enqueue(ScriptedReply::text(QStringLiteral("Noted.")));
        t.vm->setInputText(QStringLiteral("One more"));
        t.vm->send();
        QTRY_VERIFY(!t.vm->hasActiveRun());
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY(!t.visible(QStringLiteral("latestButton")));
        QVERIFY(t.view.noWarnings());
    }

    // A long transcript opens at its end and builds only the rows near the view.
    void longTranscript()
    {
        ShownTranscript t;
        t.vm->rows()->setRows(ShownTranscript::answers(10000));
        QVERIFY(t.show());
        QTRY_VERIFY(t.rowAt(0));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QVERIFY2(t.root->property("delegatesBuilt").toInt() <= 40,
            qPrintable(QString::number(t.root->property("delegatesBuilt").toInt())));
        QQuickItem *last = t.rowAt(0);
        QQuickItem *list = t.list();
        const QPointF top = last->mapToItem(list, QPointF(0, 0));
        QVERIFY(top.y() >= 0);
        QVERIFY(top.y() + last->height() <= list->height());
        QVERIFY(!t.visible(QStringLiteral("latestButton")));
        t.view.grab(QStringLiteral("long-transcript"));
    }

    // A long answer is listed block by block: only the blocks near the view are built, and
    // scrolled from its end to its start every block in view is drawn.
    void longAnswerBuildsWhatIsInView()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(2);
        rows[1].kind = DisplayMessageKind::makeText(longAnswer());
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QQuickItem *list = t.list();
        QTRY_VERIFY(t.rowAt(0));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        const int count = list->property("count").toInt();
        QVERIFY(count > 250);
        auto live = [list] {
            return int(list->property("contentItem").value<QQuickItem *>()->childItems().size());
        };
        QVERIFY2(live() < 80, qPrintable(QString::number(live())));
        t.view.grab(QStringLiteral("long-answer-end"));

        // The wheel up to the start.
        QSet<int> seen;
        for (int screen = 0; screen < 2000; ++screen) {
            for (int y = 0; y < list->height(); y += 4) {
                int index = -1;
                QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list->width() / 2),
                    Q_ARG(qreal, list->property("contentY").toDouble() + y));
                if (index < 0)
                    continue;
                QQuickItem *row = t.rowAt(index);
                QVERIFY2(row && row->isVisible() && row->height() > 0, qPrintable(QString::number(index)));
                seen.insert(index);
            }
            QVERIFY2(live() < 80, qPrintable(QString::number(live())));
            if (list->property("atYBeginning").toBool())
                break;
            t.wheel(2);
            if (screen == 20)
                t.view.grab(QStringLiteral("long-answer-middle"));
        }
        t.view.grab(QStringLiteral("long-answer-start"));
        QCOMPARE(seen.size(), count);
        QVERIFY(t.view.noWarnings());
    }

    // A drag from one block of an answer into the next selects what it crossed and Ctrl+C copies
    // it as plain text, in order; Shift+click and Ctrl+A reach across blocks too, and a click
    // clears the selection.
    void selectionAcrossBlocks()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(1);
        DisplayMessage answer;
        answer.kind = DisplayMessageKind::makeText(
            QStringLiteral("## Steeping\n\nWarm the **pot** first.\n\nThen pour the water.\n\n- one cup\n- two cups"));
        rows.append(answer);
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        // Newest first: the list rows 4 to 0 are the answer's heading, paragraphs and items.
        QTRY_VERIFY(t.textAt(4) && t.textAt(0));
        QQuickWindow *window = t.view.window();
        QClipboard *clipboard = QGuiApplication::clipboard();
        auto drag = [&](QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
            QTest::mousePress(window, Qt::LeftButton, modifiers, from);
            QTest::mouseMove(window, (from + to) / 2);
            QTest::mouseMove(window, to);
            QTest::mouseRelease(window, Qt::LeftButton, modifiers, to);
        };
        auto copied = [&] {
            clipboard->clear();
            QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
            return clipboard->text();
        };

        drag(t.placeIn(3, 0), t.placeIn(2, 4));
        QTRY_COMPARE(t.textAt(3)->property("selectedText").toString(), QStringLiteral("Warm the pot first."));
        QCOMPARE(t.textAt(2)->property("selectedText").toString(), QStringLiteral("Then"));
        QCOMPARE(copied(), QStringLiteral("Warm the pot first.\nThen"));
        t.view.grab(QStringLiteral("selection-across-paragraphs"));

        // From the heading into its paragraph, then Shift+click in the list below.
        drag(t.placeIn(4, 0), t.placeIn(3, 4));
        QTRY_COMPARE(t.textAt(2)->property("selectedText").toString(), QString());
        QCOMPARE(copied(), QStringLiteral("Steeping\nWarm"));
        QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, t.placeIn(1, 3));
        QTRY_COMPARE(copied(), QStringLiteral("Steeping\nWarm the pot first.\nThen pour the water.\n• one"));
        QCOMPARE(t.textAt(1)->property("selectedText").toString(), QStringLiteral("one"));

        // Upwards, and Ctrl+A: the whole answer as a person reads it.
        drag(t.placeIn(0, 3), t.placeIn(2, 5));
        QCOMPARE(copied(), QStringLiteral("pour the water.\n• one cup\n• two"));
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(copied(), MarkdownBlocks::plainText(answer.kind.text));

        // A click in the text clears it; a double click selects a word of one block.
        QTest::mouseClick(window, Qt::LeftButton, {}, t.placeIn(2, 2));
        QTRY_COMPARE(t.textAt(4)->property("selectedText").toString(), QString());
        QCOMPARE(t.textAt(0)->property("selectedText").toString(), QString());
        QCOMPARE(copied(), QString());
        QTest::mouseDClick(window, Qt::LeftButton, {}, t.placeIn(2, 6));
        QTRY_COMPARE(copied(), QStringLiteral("pour"));
        QVERIFY(t.view.noWarnings());
    }

    // An answer is one stop on the Tab chain, entered at the answer in view nearest the side Tab
    // came from; the arrow keys go through its blocks, links and copy buttons, and the focused
    // part shows a ring.
    void answerByKeyboard()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(1);
        DisplayMessage first;
        first.kind = DisplayMessageKind::makeText(
            QStringLiteral("See [the guide](https://example.org) **now**.\n\n```sh\nls -l\n```"));
        rows.append(first);
        rows.append(ShownTranscript::answers(1));
        DisplayMessage long_;
        long_.kind = DisplayMessageKind::makeText(longAnswer());
        rows.append(long_);
        rows.append(ShownTranscript::answers(1));
        DisplayMessage last;
        last.kind = DisplayMessageKind::makeText(QStringLiteral("Last answer."));
        rows.append(last);
        t.vm->rows()->setRows(rows);
        QVERIFY(t.showBetweenButtons());
        QTRY_VERIFY(t.rowAt(0));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QQuickWindow *window = t.view.window();
        window->requestActivate();
        t.view.find(QStringLiteral("before"))->forceActiveFocus(Qt::TabFocusReason);
        const QString longId = t.idOf(3);

        // In: the long answer's end is at the top of the view.
        QTest::keyClick(window, Qt::Key_Tab);
        QTRY_VERIFY(t.focusedBlock().startsWith(longId + u'#'));
        QQuickItem *ring = t.view.find(QStringLiteral("blockFocusRing"), t.focused());
        QVERIFY(ring && ring->isVisible());
        t.view.grab(QStringLiteral("keyboard-focus-ring"));
        // One press passes the long answer, one more leaves the transcript.
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(t.focusedBlock(), t.idOf(5) + QStringLiteral("#0"));
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(t.focused()->objectName(), QStringLiteral("after"));
        // Back: the last answer, the long one from its start, the first, then out.
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(t.focusedBlock(), t.idOf(5) + QStringLiteral("#0"));
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(t.focusedBlock(), longId + QStringLiteral("#0"));
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(t.focusedBlock(), t.idOf(1) + QStringLiteral("#0"));

        // Inside the first answer: its text, its link, the code, the code's copy button, the
        // answer's copy button; and back up.
        QStringList reached {t.focused()->objectName()};
        for (int press = 0; press < 5; ++press) {
            QTest::keyClick(window, Qt::Key_Down);
            reached.append(t.focused()->objectName());
        }
        QCOMPARE(reached,
            (QStringList {"answerBlock0", "inlineLink", "answerBlock1", "copyCodeButton", "endCopyButton",
                "endCopyButton"}));
        QAccessibleInterface *link = nullptr;
        QTest::keyClick(window, Qt::Key_Home);
        QTest::keyClick(window, Qt::Key_Down);
        link = QAccessible::queryAccessibleInterface(t.focused());
        QVERIFY(link);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), QStringLiteral("the guide"));
        QTest::keyClick(window, Qt::Key_End);
        QCOMPARE(t.focused()->objectName(), QStringLiteral("endCopyButton"));
        QTRY_COMPARE(t.focused()->opacity(), 1.0); // shown while it has the focus
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("See the guide now.\nls -l"));
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(t.focused()->objectName(), QStringLiteral("copyCodeButton"));
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(t.focused()->objectName(), QStringLiteral("before"));
        QVERIFY(t.view.noWarnings());
    }

    // A reply that finishes while the reader is in it keeps their focus and selection: its
    // streaming rows are replaced by the stored message's, block for block.
    void finishedReplyKeepsFocusAndSelection()
    {
        ShownTranscript t;
        QVERIFY(t.show());
        t.provider->enqueue(ScriptedReply::stalling());
        t.vm->setInputText(QStringLiteral("Go"));
        t.vm->send();
        QTRY_VERIFY(t.vm->isStreaming());
        t.vm->handleEvent(AgentEvent::textDelta(QStringLiteral("Intro paragraph here.\n\nSecond paragraph.\n\nThird")));
        QTRY_VERIFY(t.textAt(2) && t.textAt(0));
        QQuickWindow *window = t.view.window();
        QTest::mousePress(window, Qt::LeftButton, {}, t.placeIn(2, 6));
        QTest::mouseMove(window, t.placeIn(1, 6));
        QTest::mouseRelease(window, Qt::LeftButton, {}, t.placeIn(1, 6));
        QTRY_COMPARE(t.textAt(1)->property("selectedText").toString(), QStringLiteral("Second"));
        QVERIFY(QMetaObject::invokeMethod(t.view.findObject(QStringLiteral("transcriptReader")), "focusRow", Q_ARG(QVariant, 1), Q_ARG(QVariant, 0), Q_ARG(QVariant, QVariant())));
        QCOMPARE(t.focusedBlock(), QStringLiteral("streaming#1"));

        const QString streamed = t.vm->streamingTextShown();
        t.vm->stop();
        QTRY_VERIFY(!t.vm->isStreaming());
        QString stored;
        for (const DisplayMessage &row : t.vm->displayMessages()) {
            if (row.kind.text == streamed)
                stored = row.id.toString();
        }
        QVERIFY(!stored.isEmpty());
        QTRY_COMPARE(t.focusedBlock(), stored + QStringLiteral("#1"));
        QTRY_VERIFY(t.blockAt(1) && !t.blockAt(1)->property("streaming").toBool());
        QCOMPARE(t.textAt(2)->property("selectedText").toString(), QStringLiteral("paragraph here."));
        QCOMPARE(t.textAt(1)->property("selectedText").toString(), QStringLiteral("Second"));
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("paragraph here.\nSecond"));
        QVERIFY(t.view.noWarnings());
    }

    // A screen reader meets each block once, named with what it shows, the rows in the order
    // they are read whichever way they came into view, and each link as a link.
    void readInOrderAndNamedOnce()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(2);
        rows[1].kind = DisplayMessageKind::makeText(longAnswer());
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QTRY_VERIFY(t.rowAt(0));
        // Built from the end, then scrolled: rows made later are higher up.
        t.wheel(8);
        t.wheel(-3);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(t.list());
        QVERIFY(list);
        auto names = [](QAccessibleInterface *node, auto &&self, QStringList &out) -> void {
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface *child = node->child(i);
                if (!child)
                    continue;
                if (!child->text(QAccessible::Name).isEmpty())
                    out.append(child->text(QAccessible::Name));
                self(child, self, out);
            }
        };
        QTRY_VERIFY(list->childCount() > 10);
        // Read once the rows made by the last turn of the wheel have been put in order.
        auto inOrder = [list] {
            for (int i = 1; i < list->childCount(); ++i) {
                if (list->child(i)->rect().top() < list->child(i - 1)->rect().top())
                    return false;
            }
            return true;
        };
        QTRY_VERIFY(inOrder());
        double lastTop = -1e9;
        int links = 0;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface *row = list->child(i);
            QCOMPARE(row->role(), QAccessible::ListItem);
            QVERIFY2(row->rect().top() >= lastTop, qPrintable(row->text(QAccessible::Name)));
            lastTop = row->rect().top();
            const QString name = row->text(QAccessible::Name);
            const QString shown = name.startsWith(QLatin1String("Kestrune: ")) ? name.mid(10) : name;
            QStringList inside;
            names(row, names, inside);
            for (const QString &other : inside) {
                QVERIFY2(other != shown, qPrintable(other));
                links += other == QLatin1String("guide");
            }
        }
        QVERIFY(links > 0);
        QVERIFY(t.view.noWarnings());
    }

    // A notch of the wheel moves the list a few lines, as other lists on the desktop do, and the
    // "Latest" button stands below the rows rather than over them.
    void wheelNotchAndLatest()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(2);
        rows[1].kind = DisplayMessageKind::makeText(longAnswer());
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QQuickItem *list = t.list();
        // A line as the text draws it: a paragraph's height over its lines.
        double line = 0;
        for (int i = 0; i < 30 && line == 0; ++i) {
            QQuickItem *text = t.textAt(i);
            if (text && text->objectName() == QLatin1String("inlineText") && text->property("lineCount").toInt() >= 2)
                line = text->property("contentHeight").toDouble() / text->property("lineCount").toInt();
        }
        QVERIFY(line > 5);
        const double lines = QGuiApplication::styleHints()->wheelScrollLines();
        for (int notches : {1, 3}) {
            const double before = list->property("contentY").toDouble();
            t.wheel(notches);
            const double moved = before - list->property("contentY").toDouble();
            QVERIFY2(moved >= notches * (lines - 0.5) * line && moved <= notches * (lines + 0.5) * line,
                qPrintable(QStringLiteral("%1 px for %2 notches, lines of %3 px").arg(moved).arg(notches).arg(line)));
        }
        QTRY_VERIFY(t.visible(QStringLiteral("latestButton")));
        QQuickItem *latest = t.view.find(QStringLiteral("latestButton"));
        QTRY_VERIFY(list->mapToScene(QPointF(0, list->height())).y() <= latest->mapToScene(QPointF()).y());
        t.view.grab(QStringLiteral("latest-below-rows"));
        QVERIFY(t.view.noWarnings());
    }

    // At the end of a long answer, whose start is scrolled away, the pointer finds a copy button
    // that copies the whole answer; a short answer keeps its one button at its top.
    void copyAtTheEndOfALongAnswer()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(1);
        DisplayMessage longAnswer_;
        longAnswer_.kind = DisplayMessageKind::makeText(longAnswer());
        rows.append(longAnswer_);
        rows.append(ShownTranscript::answers(1));
        DisplayMessage shortAnswer;
        shortAnswer.kind = DisplayMessageKind::makeText(QStringLiteral("Short.\n\nTwo blocks."));
        rows.append(shortAnswer);
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show(600));
        QTRY_VERIFY(qAbs(t.distance()) < 1);
        QQuickWindow *window = t.view.window();
        // The long answer's last block: the first row above the short answer and the question.
        int last = -1;
        for (int i = 0; i < 10 && last < 0; ++i) {
            if (t.blockAt(i) && t.blockAt(i)->property("messageId").toString() == t.idOf(1))
                last = i;
        }
        QVERIFY(last >= 0);
        QQuickItem *end = t.view.find(QStringLiteral("endCopyButton"), t.rowAt(last));
        QVERIFY(end);
        QCOMPARE(end->opacity(), 0.0);
        QTest::mouseMove(window, t.blockAt(last)->mapToScene(QPointF(40, 4)).toPoint());
        QTRY_COMPARE(end->opacity(), 1.0);
        t.view.grab(QStringLiteral("copy-at-the-end"));
        QGuiApplication::clipboard()->clear();
        QVERIFY(t.view.click(end));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), MarkdownBlocks::plainText(longAnswer()));

        // The short answer: its top button shows, the one after its end does not.
        QTest::mouseMove(window, t.blockAt(0)->mapToScene(QPointF(40, 4)).toPoint());
        QQuickItem *top = t.view.find(QStringLiteral("copyButton"), t.rowAt(1));
        QVERIFY(top);
        QTRY_COMPARE(top->opacity(), 1.0);
        QCOMPARE(t.view.find(QStringLiteral("endCopyButton"), t.rowAt(0))->opacity(), 0.0);
        QVERIFY(t.view.noWarnings());
    }

    // Inline code is laid out in a fixed font and on a tint of its own, in a paragraph that holds a
    // link too.
    void inlineCodeBesideALink()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(1);
        DisplayMessage answer;
        answer.kind = DisplayMessageKind::makeText(
            QStringLiteral("A reply with `code`, *emphasis* and a [link](https://example.org/tea)."));
        rows.append(answer);
        t.vm->rows()->setRows(rows);
        QVERIFY(t.show());
        QTRY_VERIFY(t.textAt(0) && t.textAt(0)->height() > 0);
        QTextDocument *document
            = t.textAt(0)->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        const QTextBlock block = document->begin();
        const int code = int(document->toPlainText().indexOf(QStringLiteral("code")));
        QTRY_VERIFY(block.layout()->lineCount() > 0);
        const QList<QGlyphRun> runs = block.layout()->lineAt(0).glyphRuns(block.position() + code, 4);
        QCOMPARE(runs.size(), 1);
        QVERIFY2(QFontDatabase::isFixedPitch(runs.first().rawFont().familyName()),
            qPrintable(runs.first().rawFont().familyName()));
        QTextCursor at(document);
        at.setPosition(code + 1);
        QVERIFY(at.charFormat().background().style() != Qt::NoBrush);
        at.setPosition(1);
        QCOMPARE(at.charFormat().background().style(), Qt::NoBrush);
        t.view.grab(QStringLiteral("inline-code-and-link"));
        QVERIFY(t.view.noWarnings());
    }

    // The listed rows match the conversation and the reply at every step, the model's signals
    // name every row that changed and where, and the model keeps the item-model contract through
    // inserts, changes, resets and a streaming reply.
    void modelFollowsRowsAndReply()
    {
        ShownTranscript t;
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setViewModel(t.vm.data());
        SignalMirror mirror(model);
        // Every row names itself apart from the others, so the tester's checks of the rows
        // beside an insertion or removal compare something.
        auto displaysDiffer = [&] {
            QSet<QString> seen;
            for (int i = 0; i < model.rowCount(); ++i)
                seen.insert(model.index(i).data().toString());
            return seen.size() == model.rowCount();
        };
        auto listed = [&] {
            QStringList out;
            for (int i = 0; i < model.rowCount(); ++i) {
                const QModelIndex at = model.index(i);
                out.append(at.data(ChatRowModel::KindRole).toString() + u'/'
                    + at.data(TranscriptModel::BlockKindRole).toString() + u':'
                    + (at.data(TranscriptModel::BlockKindRole).toString().isEmpty()
                            ? at.data(ChatRowModel::TextRole).toString()
                            : at.data(TranscriptModel::PlainTextRole).toString()));
            }
            return out;
        };
        // Built apart from the model: the rows newest first, an answer block by block.
        auto expected = [&] {
            QStringList out;
            auto blocksOf = [](const QString &kind, const QString &text) {
                QStringList blocks;
                for (const MarkdownBlock &b : MarkdownBlocks::parse(text))
                    blocks.prepend(kind + u'/' + MarkdownDocument::kindName(b.kind) + u':'
                        + MarkdownBlocks::plainText(QList<MarkdownBlock> {b}));
                return blocks;
            };
            if (t.vm->isStreaming()) {
                const QStringList reply = blocksOf(QStringLiteral("streaming"), t.vm->streamingTextShown());
                out += reply.isEmpty() ? QStringList {QStringLiteral("thinking/:")} : reply;
            }
            const QList<DisplayMessage> &rows = t.vm->displayMessages();
            for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
                const QString kind = ChatRowModel::kindName(row->kind.type);
                const bool answer = row->kind.type == DisplayMessageKind::Type::Text && row->role != MessageRole::User;
                QStringList blocks = answer ? blocksOf(kind, row->kind.text) : QStringList();
                if (answer && blocks.isEmpty())
                    blocks.append(kind + QStringLiteral("/paragraph:"));
                out += answer ? blocks : QStringList {kind + QStringLiteral("/:") + row->kind.text};
            }
            return out;
        };

        // The rows listed are those built apart, and what the signals said of them.
        auto same = [&] {
            const QStringList now = listed();
            if (now != expected()) {
                qWarning() << "listed" << now << "\nexpected" << expected();
                return false;
            }
            if (mirror.rows() != mirror.readAll()) {
                qWarning() << "as signalled" << mirror.rows() << "\nas listed" << mirror.readAll();
                return false;
            }
            return displaysDiffer();
        };

        t.vm->rows()->setRows(ShownTranscript::answers(5));
        QVERIFY(same());
        DisplayMessage answer;
        answer.kind = DisplayMessageKind::makeText(QStringLiteral("# Title\n\nOne paragraph.\n\n- a\n- b"));
        t.vm->rows()->append(answer);
        QVERIFY(same());
        // A row changed in place, to more blocks, to as many, and to none.
        const int last = t.vm->rows()->count() - 1;
        t.vm->rows()->setKind(last, DisplayMessageKind::makeText(QStringLiteral("Now\n\n```\ncode\n```\n\n| a |\n|---|\n| 1 |")));
        QVERIFY(same());
        t.vm->rows()->setKind(last, DisplayMessageKind::makeText(QStringLiteral("Then\n\n```\nmore\n```\n\n| b |\n|---|\n| 2 |")));
        QVERIFY(same());
        t.vm->rows()->setKind(last, DisplayMessageKind::makeText(QString()));
        QVERIFY(same());
        t.vm->rows()->setKind(1, DisplayMessageKind::toolActivity(QStringLiteral("file_read"), QStringLiteral("{}")));
        QVERIFY(same());

        // A reply: the typing dots, its blocks as they arrive, a tool call that stores the text
        // so far, more text, and the stop that stores the rest.
        t.provider->enqueue(ScriptedReply::stalling());
        t.vm->setInputText(QStringLiteral("Go"));
        t.vm->send();
        QTRY_VERIFY(t.vm->isStreaming());
        QVERIFY(same());
        const QStringList pieces {QStringLiteral("Here"), QStringLiteral(" you are:\n"), QStringLiteral("\n- one\n- tw"),
            QStringLiteral("o\n\n```sh\nls\n"), QStringLiteral("```\nDone.")};
        for (const QString &piece : pieces) {
            t.vm->handleEvent(AgentEvent::textDelta(piece));
            QVERIFY(same());
        }
        t.vm->handleEvent(AgentEvent::toolCall(QStringLiteral("file_read"), QStringLiteral("toolu_1"), QStringLiteral("{}")));
        QVERIFY(same());
        t.vm->handleEvent(AgentEvent::textDelta(QStringLiteral("After the tool.")));
        QVERIFY(same());
        // A block's readings are made once and handed out again, not rebuilt at every read.
        auto madeOnce = [&](int row) {
            for (int role : {int(TranscriptModel::RichTextRole), int(TranscriptModel::PlainTextRole)}) {
                const QString first = model.index(row).data(role).toString();
                if (first.isEmpty() || first.constData() != model.index(row).data(role).toString().constData())
                    return false;
            }
            return true;
        };
        QVERIFY(madeOnce(0)); // the reply's block
        t.vm->stop();
        QTRY_VERIFY(!t.vm->isStreaming());
        QVERIFY(same());
        QVERIFY(madeOnce(0)); // the stored answer's
        t.vm->rows()->setRows({});
        QCOMPARE(model.rowCount(), 0);
    }

    void emptyState_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("storedKey"); // "-" for none
        QTest::addColumn<bool>("hint");
        QTest::addColumn<bool>("readsKeychain");
        QTest::newRow("anthropic, no key") << "anthropic"
                                           << "-" << true << true;
        QTest::newRow("openai, empty key") << "openai"
                                           << "" << true << true;
        QTest::newRow("groq with a key") << "groq"
                                         << "gsk-1" << false << true;
        QTest::newRow("ollama") << "ollama"
                                << "-" << false << false;
        QTest::newRow("zunfa") << "zunfa"
                               << "-" << false << false;
        QTest::newRow("unknown id") << "Anthropic"
                                    << "-" << false << false;
    }
    void emptyState()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, storedKey);
        QFETCH(bool, hint);
        QFETCH(bool, readsKeychain);
        ShownTranscript t(providerId);
        if (storedKey != QLatin1String("-"))
            t.book->keys.insert(providerId + QStringLiteral("_api_key"), storedKey);
        t.vm->refreshEmptyState();
        QVERIFY(t.show());
        QTRY_COMPARE(t.visible(QStringLiteral("apiKeyHint")), hint);
        QTRY_COMPARE(t.vm->hasApiKey(), !hint);
        if (readsKeychain) {
            // The look-up is asynchronous: with no key the hint shows before it ends.
            QTRY_VERIFY(!t.book->reads.isEmpty());
            QCOMPARE(t.book->reads.last(), providerId + QStringLiteral("_api_key"));
        }
        else
            QVERIFY(t.book->reads.isEmpty());
        QVERIFY(TipGenerator::candidates(!hint, 0).contains(t.vm->tip()));
        const auto candidates = TipGenerator::candidates(t.vm->hasApiKey(), t.vm->conversationCount());
        const bool offersKeySetup = std::any_of(candidates.begin(), candidates.end(),
            [](const TipGenerator::Tip &tip) { return tip.id == QLatin1String("setup_key"); });
        QCOMPARE(offersKeySetup, hint);
        QVERIFY(!t.view.text(QStringLiteral("greetingText")).isEmpty());
        QVERIFY(t.visible(QStringLiteral("readyBadge")));
        // The tip of the view model shows in the banner once it is picked.
        QTRY_COMPARE(t.view.find(QStringLiteral("emptyStateTip"))->opacity(), 1.0);
        QCOMPARE(t.view.text(QStringLiteral("tipText")), t.vm->tip().text);
        if (providerId == QLatin1String("ollama") || providerId == QLatin1String("anthropic"))
            t.view.grab(QStringLiteral("empty-") + providerId);

        // A provider changed while the chat is empty is checked again.
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, QStringLiteral("ollama"));
        QTRY_VERIFY(!t.visible(QStringLiteral("apiKeyHint")));
        QVERIFY(t.view.noWarnings());
    }

    // The count of stored conversations leaves out archived ones and picks the tip pool.
    void conversationCount()
    {
        ShownTranscript t;
        for (int i = 0; i < 3; ++i) {
            t.provider->enqueue(ScriptedReply::text(QStringLiteral("Hi.")));
            auto other = ChatViewModel::create(std::nullopt, [&] {
                ChatServices s;
                s.database = t.db;
                s.appState = &t.appState;
                s.providerFor
                    = [provider = t.provider](const QString &, QString *) -> ModelProviderPtr { return provider; };
                return s;
            }());
            other->setInputText(QStringLiteral("Hello %1").arg(i));
            other->send();
            QTRY_VERIFY(!other->hasActiveRun());
        }
        t.vm->refreshEmptyState();
        QCOMPARE(t.vm->conversationCount(), 3);
        t.db->write([](SqliteConnection &db) {
            db.execute(
                QStringLiteral("UPDATE sessions SET isArchived = 1 WHERE id = (SELECT id FROM sessions LIMIT 1)"));
        });
        t.vm->refreshEmptyState();
        QCOMPARE(t.vm->conversationCount(), 2);
    }
};

QTEST_MAIN(TestChatTranscript)
#include "tst_ChatTranscript.moc"
