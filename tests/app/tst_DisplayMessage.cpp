/*
 * Checks how a stored message becomes the rows of a chat, and how the list model reports changes
 * to them. DisplayMessage::rowsOf splits a message's blocks into rows, textContent picks the text
 * that stands for a row, and ChatRowModel exposes rows through its roles and signals. No window is
 * involved.
 */
#include "app/ChatRowModel.h"
#include "app/DisplayMessage.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;

class TestDisplayMessage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedBlocksToRows()
    {
        // The blocks cover the cases that differ: text, empty text, text of spaces only, an image,
        // a tool call and its failed result.
        Message message = Message::make(QUuid::createUuid(), MessageRole::Assistant,
            {TextBlock {QStringLiteral("first")}, TextBlock {QString()}, TextBlock {QStringLiteral("  ")},
                ImageBlock {QStringLiteral("image/png"), QStringLiteral("AAAA"), std::nullopt},
                ToolUseBlock {QStringLiteral("t1"), QStringLiteral("grep"), QStringLiteral("{}")},
                ToolResultBlock {QStringLiteral("t1"), QStringLiteral("no match"), true}});
        const QList<DisplayMessage> rows = DisplayMessage::rowsOf(message);
        // Six blocks give four rows: the empty text and the image have none, while the text of two
        // spaces keeps its own.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0).id, message.id);
        QCOMPARE(rows.at(0).kind.text, QStringLiteral("first"));
        // A later text block is a row of its own, with an id of its own.
        QCOMPARE(rows.at(1).kind.text, QStringLiteral("  "));
        // The first text row has taken the message's id; a second row with the same id could not
        // be told apart from it.
        QVERIFY(rows.at(1).id != message.id);
        QCOMPARE(rows.at(2).kind.type, DisplayMessageKind::Type::ToolCall);
        QCOMPARE(rows.at(2).role, MessageRole::Assistant);
        QCOMPARE(rows.at(2).textContent(), QStringLiteral("grep"));
        QCOMPARE(rows.at(3).kind.type, DisplayMessageKind::Type::ToolResult);
        // The result becomes a Tool row although the message holding it is the assistant's; the
        // call before it stays with the assistant.
        QCOMPARE(rows.at(3).role, MessageRole::Tool);
        // The result block carries the id of its call but not the tool's name, so the row gets a
        // general one.
        QCOMPARE(rows.at(3).kind.name, QStringLiteral("tool"));
        QVERIFY(rows.at(3).kind.isError);
        for (const DisplayMessage &row : rows)
            QVERIFY(!row.isStreaming);

        // Read again: text rows keep the message's id, tool rows get new ones.
        const QList<DisplayMessage> again = DisplayMessage::rowsOf(message);
        QCOMPARE(again.at(0).id, rows.at(0).id);
        // Code that holds on to a tool row's id cannot find that row again after the message is
        // read anew.
        QVERIFY(again.at(2).id != rows.at(2).id);
        QVERIFY(again.at(3).id != rows.at(3).id);
    }

    void textContent_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        // A result that is there before the activity is marked done stays out of the text; the
        // last argument of toolActivity marks it done.
        QTest::newRow("activity not done, result present") << 0 << "";
        QTest::newRow("activity done") << 1 << "42 files";
        QTest::newRow("activity done without result") << 2 << "";
        QTest::newRow("plan") << 3 << "1. read";
        QTest::newRow("reflection") << 4 << "went well";
    }

    void textContent()
    {
        QFETCH(int, index);
        QFETCH(QString, expected);
        const QList<DisplayMessageKind> kinds {
            DisplayMessageKind::toolActivity(QStringLiteral("grep"), QStringLiteral("{}"), QStringLiteral("early")),
            DisplayMessageKind::toolActivity(
                QStringLiteral("grep"), QStringLiteral("{}"), QStringLiteral("42 files"), false, true),
            DisplayMessageKind::toolActivity(QStringLiteral("grep"), QStringLiteral("{}"), std::nullopt, false, true),
            DisplayMessageKind::plan(QStringLiteral("1. read")),
            DisplayMessageKind::reflection(QStringLiteral("went well")),
        };
        DisplayMessage row;
        row.kind = kinds.at(index);
        QCOMPARE(row.textContent(), expected);
    }

    void listModelNotifiesOncePerChange()
    {
        ChatRowModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        DisplayMessage row;
        row.kind = DisplayMessageKind::toolActivity(QStringLiteral("grep"), QStringLiteral("{}"));
        model.append(row);
        model.setKind(0,
            DisplayMessageKind::toolActivity(
                QStringLiteral("grep"), QStringLiteral("{}"), QStringLiteral("ok"), false, true));
        // Replacing the rows counts as one reset, with no insert or change signal besides, so the
        // earlier counts stay at 1.
        model.setRows({row, row});
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(0).data(ChatRowModel::IdRole).toUuid(), row.id);
        QCOMPARE(model.index(0).data(ChatRowModel::RoleRole).toString(), QStringLiteral("assistant"));
        // setRows has put back the original row, which never had a result, so the "ok" set above
        // is gone.
        QVERIFY(model.index(0).data(ChatRowModel::ResultRole).isNull());
        QVERIFY(model.roleNames().values().contains("isDone"));
    }
};

// The models need no screen, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestDisplayMessage)
#include "tst_DisplayMessage.moc"
