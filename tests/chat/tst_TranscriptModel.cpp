#include "ShownTranscript.h"
#include "app/ChatRowModel.h"
#include "app/UiEngine.h"
#include "chat/TranscriptExtent.h"
#include "chat/TranscriptModel.h"
#include "core/Delay.h"
#include "support/AllocationCount.h"
#include "support/ScriptedProvider.h"
#include "text/MarkdownBlocks.h"
#include "text/MarkdownDocument.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQuickItem>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A copy of a model's rows kept only from what its signals say: a row inserted, removed or
// changed is read when the signal names it, and never otherwise. A model that names the wrong
// rows, or too few of them, leaves the copy unlike the model.
class SignalMirror {
public:
    explicit SignalMirror(QAbstractItemModel &model)
        : m_model(model)
    {
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted, &m_context, [this](const QModelIndex &, int first, int last) {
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

} // namespace

// The transcript's list of block rows, under the rows and the reply it follows.
class TestTranscriptModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

    // The listed rows match the conversation and the reply at every step, the model's signals
    // name every row that changed and where, and the model keeps the item-model contract through
    // inserts, changes, resets and a streaming reply.
    void modelFollowsRowsAndReply()
    {
        ShownTranscript t;
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setViewModel(t.vm.get());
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
            if (t.vm->runs()->isStreaming()) {
                const QStringList reply = blocksOf(QStringLiteral("streaming"), t.vm->runs()->streamingTextShown());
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
        t.vm->rows()->setKind(
            last, DisplayMessageKind::makeText(QStringLiteral("Now\n\n```\ncode\n```\n\n| a |\n|---|\n| 1 |")));
        QVERIFY(same());
        t.vm->rows()->setKind(
            last, DisplayMessageKind::makeText(QStringLiteral("Then\n\n```\nmore\n```\n\n| b |\n|---|\n| 2 |")));
        QVERIFY(same());
        t.vm->rows()->setKind(last, DisplayMessageKind::makeText(QString()));
        QVERIFY(same());
        t.vm->rows()->setKind(1, DisplayMessageKind::toolActivity(QStringLiteral("file_read"), QStringLiteral("{}")));
        QVERIFY(same());

        // A reply: the typing dots, its blocks as they arrive, a tool call that stores the text
        // so far, more text, and the stop that stores the rest.
        t.provider->enqueue(ScriptedReply::stalling());
        t.vm->composer()->setInputText(QStringLiteral("Go"));
        t.vm->send();
        QTRY_VERIFY(t.vm->runs()->isStreaming());
        QVERIFY(same());
        const QStringList pieces {QStringLiteral("Here"), QStringLiteral(" you are:\n"),
            QStringLiteral("\n- one\n- tw"), QStringLiteral("o\n\n```sh\nls\n"), QStringLiteral("```\nDone.")};
        // The reply's blocks follow each delta within a pause.
        auto caughtUp = [&] { return listed() == expected(); };
        for (const QString &piece : pieces) {
            t.vm->runs()->handleEvent(AgentEvent::textDelta(piece));
            QTRY_VERIFY(caughtUp());
            QVERIFY(same());
        }
        t.vm->runs()->handleEvent(
            AgentEvent::toolCall(QStringLiteral("file_read"), QStringLiteral("toolu_1"), QStringLiteral("{}")));
        // The text so far is stored in the reply's place; the typing dots for what comes next
        // follow on the next turn of the event loop.
        QTRY_VERIFY(same());
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral("After the tool.")));
        QTRY_VERIFY(caughtUp());
        QVERIFY(same());
        // Deltas that come together are taken in together: the open block changes at most once
        // for the first (when the last change is a pause old) and once for all the rest.
        int changes = 0;
        const QMetaObject::Connection counting
            = connect(&model, &QAbstractItemModel::dataChanged, this, [&] { ++changes; });
        for (int i = 0; i < 20; ++i)
            t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral(" more")));
        QVERIFY2(changes <= 1, qPrintable(QString::number(changes)));
        QTRY_VERIFY(caughtUp());
        QVERIFY(same());
        QVERIFY2(changes <= 2, qPrintable(QString::number(changes)));
        disconnect(counting);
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
        // Stopped while deltas wait to be taken in: the stored answer holds them all.
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral(" last")));
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral(" words")));
        t.vm->runs()->stop();
        QTRY_VERIFY(!t.vm->runs()->isStreaming());
        QVERIFY(same());
        QVERIFY(madeOnce(0)); // the stored answer's
        t.vm->rows()->setRows({});
        QCOMPARE(model.rowCount(), 0);
    }

    // A reply that ends keeps its rows: the stored answer takes the streaming rows' places, block
    // for block, and its table the model the view built its cells from, so a long table is not
    // built again when the answer is stored. Ended by the model or by Stop, with deltas waiting.
    // The rough heights the scroll bar goes by: each row's top is the sum of the heights of the
    // rows older than it, a place within a row finds that row, and the reply's rows, which come
    // and go while it streams, take a fixed height after the stored rows, whose places they
    // leave as they were.
    void roughHeightsFollowRowsAndReply()
    {
        ShownTranscript t;
        QList<DisplayMessage> rows = ShownTranscript::answers(4);
        DisplayMessage code;
        code.role = MessageRole::Assistant;
        code.kind = DisplayMessageKind::makeText(
            QStringLiteral("Code:\n\n```\na\nb\nc\n```\n\n| x | y |\n|---|---|\n| 1 | 2 |"));
        rows.append(code);
        t.vm->rows()->setRows(rows);
        TranscriptModel model;
        model.setViewModel(t.vm.get());
        TranscriptExtent extent;
        extent.setModel(&model);
        auto consistent = [&] {
            const int count = model.rowCount();
            double sum = 0;
            for (int row = count - 1; row >= 0; --row) {
                if (extent.above(row) != sum)
                    return QStringLiteral("row %1 starts at %2, not %3").arg(row).arg(extent.above(row)).arg(sum);
                if (extent.height(row) <= 0)
                    return QStringLiteral("row %1 has no height").arg(row);
                if (extent.rowAt(sum + extent.height(row) / 2) != row)
                    return QStringLiteral("the middle of row %1 finds row %2").arg(row).arg(extent.rowAt(sum + 1));
                sum += extent.height(row);
            }
            if (extent.total() != sum || extent.rowAt(-5) != count - 1 || extent.rowAt(sum + 500) != (count ? 0 : -1))
                return QStringLiteral("total %1, rows' %2").arg(extent.total()).arg(sum);
            return QString();
        };
        QCOMPARE(consistent(), QString());
        // The stored rows, from the oldest.
        auto storedTops = [&] {
            QList<double> tops;
            for (int row = model.rowCount() - 1;
                 row >= 0 && model.index(row).data(ChatRowModel::IdRole) != QStringLiteral("streaming"); --row)
                tops.append(extent.above(row));
            return tops;
        };
        const QList<double> before = storedTops();
        const double storedTotal = extent.total();
        const int storedRows = model.rowCount();
        QVERIFY(storedRows > 5); // the last answer is listed block by block

        t.provider->enqueue(ScriptedReply::stalling());
        t.vm->composer()->setInputText(QStringLiteral("More"));
        t.vm->send();
        QTRY_VERIFY(t.vm->runs()->isStreaming());
        QSignalSpy changed(&extent, &TranscriptExtent::changed);
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral("One.\n\nTwo.\n\nThree")));
        QTRY_VERIFY(model.rowCount() >= storedRows + 3 + 1); // the question, then three blocks
        QVERIFY(!changed.isEmpty());
        QCOMPARE(consistent(), QString());
        const int replies = model.rowCount() - storedRows - 1;
        QCOMPARE(storedTops().mid(0, before.size()), before);
        QCOMPARE(extent.height(0), extent.height(replies - 1));
        QVERIFY(extent.total() > storedTotal);

        t.vm->runs()->handleEvent(AgentEvent::done(TokenUsage {}));
        t.vm->runs()->stop();
        QTRY_VERIFY(!t.vm->runs()->isStreaming());
        QCOMPARE(consistent(), QString());
        QCOMPARE(storedTops().mid(0, before.size()), before);
    }

    void storedReplyKeepsTheStreamedRows_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("answer ends") << false;
        QTest::newRow("Stop") << true;
    }
    void storedReplyKeepsTheStreamedRows()
    {
        QFETCH(bool, stopped);
        ShownTranscript t;
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setViewModel(t.vm.get());
        SignalMirror mirror(model);
        t.provider->enqueue(ScriptedReply::stalling());
        t.vm->composer()->setInputText(QStringLiteral("Compare them"));
        t.vm->send();
        QTRY_VERIFY(t.vm->runs()->isStreaming());
        QString reply = QStringLiteral("Here:\n\n| a | b |\n|---|---|\n");
        for (int row = 1; row <= 30; ++row)
            reply += QStringLiteral("| %1 | x |\n").arg(row);
        reply += QStringLiteral("\nThat is all.");
        for (qsizetype at = 0; at < reply.size(); at += 16)
            t.vm->runs()->handleEvent(AgentEvent::textDelta(reply.mid(at, 16)));
        QTRY_COMPARE(model.index(0).data(TranscriptModel::PlainTextRole).toString(), QStringLiteral("That is all."));
        // The last words wait to be taken in when the reply ends.
        t.vm->runs()->handleEvent(AgentEvent::textDelta(QStringLiteral(" Bye.")));
        QCOMPARE(model.rowCount(), 4); // the question, then three blocks
        QObject *table = model.index(1).data(TranscriptModel::TableRowsRole).value<QObject *>();
        QVERIFY(table);
        int removed = 0;
        int inserted = 0;
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [&] { ++removed; });
        connect(&model, &QAbstractItemModel::rowsInserted, this, [&] { ++inserted; });
        // The model's answer ends before its run does; Stop ends the run either way.
        if (!stopped)
            t.vm->runs()->handleEvent(AgentEvent::done(TokenUsage {}));
        t.vm->runs()->stop();
        QTRY_VERIFY(!t.vm->runs()->isStreaming());
        QCOMPARE(t.vm->displayMessages().last().kind.text, reply + QStringLiteral(" Bye."));
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.index(1).data(ChatRowModel::KindRole).toString(), QStringLiteral("text"));
        QCOMPARE(model.index(0).data(TranscriptModel::PlainTextRole).toString(), QStringLiteral("That is all. Bye."));
        QCOMPARE(model.index(1).data(TranscriptModel::TableRowsRole).value<QObject *>(), table);
        QCOMPARE(qobject_cast<QAbstractItemModel *>(table)->rowCount(), 30);
        // No block row went and came back; at most the typing dots showed for a moment.
        QCOMPARE(removed, inserted);
        QVERIFY2(removed <= 1, qPrintable(QString::number(removed)));
        QCOMPARE(mirror.rows(), mirror.readAll());
    }

    // What a reply costs per delta does not grow with what it holds: no layer between the run and
    // the text a view shows (the run's text, the transcript, its document, the text feed of a
    // code block, a table's rows) copies the whole reply or its open block again for each delta
    // it takes in. Counted in bytes asked of the heap over the reply's first and second half,
    // every delta taken in and read as a view reads it: a copy per delta makes the second half
    // cost about three times the first.
    void replyNotCopiedPerDelta_data()
    {
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("line");
        QTest::newRow("code") << QStringLiteral("Here:\n\n```python\n")
                              << QStringLiteral(
                                     "    total_%1 = compute(values[%1], weight=3)  # the step %1 of many\n");
        QTest::newRow("table") << QStringLiteral("Here:\n\n| Name | Size | Notes |\n|---|---|---|\n")
                               << QStringLiteral("| item %1 | %1 kB | the row %1 of a long table, as written |\n");
    }
    void replyNotCopiedPerDelta()
    {
        QFETCH(QString, head);
        QFETCH(QString, line);
        Delay::setScale(0.05); // the reply is taken in at once, not once every three frames
        ShownTranscript t;
        TranscriptModel model;
        model.setViewModel(t.vm.get());
        t.provider->enqueue(ScriptedReply::stalling());
        t.vm->composer()->setInputText(QStringLiteral("Go"));
        t.vm->send();
        QTRY_VERIFY(t.vm->runs()->isStreaming());
        // The open block's text as a code block's view holds it, in a text item of no window, of a
        // width of its own as the code block's (a text without one lays all it holds out again).
        QQmlComponent component(&UiEngine::shared());
        component.setData(R"QML(
            import QtQuick
            import Kestrune
            TextEdit {
                id: edit
                property alias feed: feed
                width: 400
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.NoWrap
                TextFeed { id: feed; target: edit; role: "blockText" }
                Component.onCompleted: feed.ready = true
            })QML",
            QUrl(QStringLiteral("qrc:/test/Inline.qml")));
        std::unique_ptr<QObject> codeView(component.create());
        QVERIFY2(codeView, qPrintable(component.errorString()));
        QObject *feed = codeView->property("feed").value<QObject *>();
        feed->setProperty("model", QVariant::fromValue(static_cast<QAbstractItemModel *>(&model)));
        feed->setProperty("row", 0);
        // A table's rows as its view holds them: each row's cells, read as they come or change.
        QList<QStringList> tableCells;
        QPointer<QAbstractItemModel> tableRows;
        auto readRows = [&](int first, int last) {
            for (int row = first; row <= last; ++row) {
                QStringList cells;
                QMetaObject::invokeMethod(tableRows, "cells", Q_RETURN_ARG(QStringList, cells), Q_ARG(int, row));
                if (row < tableCells.size())
                    tableCells[row] = cells;
                else
                    tableCells.append(cells);
            }
        };
        int sent = 0;
        // One delta of four lines, taken in.
        auto takeOne = [&] {
            QString delta = sent == 0 ? head : QString();
            for (int i = 0; i < 4; ++i)
                delta += line.arg(++sent);
            const int before = model.replyChanges();
            t.vm->runs()->handleEvent(AgentEvent::textDelta(delta));
            if (!QTest::qWaitFor([&] { return model.replyChanges() > before; }))
                return false;
            auto *rows = model.index(0).data(TranscriptModel::TableRowsRole).value<QAbstractItemModel *>();
            if (rows && rows != tableRows) {
                tableRows = rows;
                connect(rows, &QAbstractItemModel::rowsInserted, this,
                    [&](const QModelIndex &, int first, int last) { readRows(first, last); });
                connect(rows, &QAbstractItemModel::dataChanged, this,
                    [&](const QModelIndex &from, const QModelIndex &to) { readRows(from.row(), to.row()); });
                readRows(0, rows->rowCount() - 1);
            }
            return true;
        };
        for (int i = 0; i < 10; ++i)
            QVERIFY(takeOne());
        const int deltas = 160;
        qint64 halves[2] = {0, 0};
        for (qint64 &half : halves) {
            AllocationCount count;
            for (int i = 0; i < deltas / 2; ++i)
                QVERIFY(takeOne());
            half = count.bytes();
        }
        qInfo("%lld bytes for the first half, %lld for the second (the reply %lld kB)", halves[0], halves[1],
            qint64(t.vm->runs()->streamingTextShown().size() * 2 / 1024));
        const QString shown = codeView->property("text").toString();
        QCOMPARE(tableRows ? tableCells.size() : shown.count(u'\n'), sent);
        QVERIFY2(halves[1] < halves[0] * 3 / 2,
            qPrintable(QStringLiteral("%1 bytes, then %2").arg(halves[0]).arg(halves[1])));
    }
};

QTEST_MAIN(TestTranscriptModel)
#include "tst_TranscriptModel.moc"
