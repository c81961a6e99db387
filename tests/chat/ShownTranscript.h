#pragma once

#include "app/AppState.h"
#include "chat/ChatViewModel.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QMutex>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

namespace kestrune::test {

inline const QString kView = QStringLiteral("qrc:/Kestrune/chat/ChatTranscript.qml");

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
    ChatViewModel::Owner vm;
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
            {{QStringLiteral("viewModel"), QVariant::fromValue(vm.get())}, {QStringLiteral("width"), 560},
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
                    height: )QML"
                + QByteArray::number(height) + R"QML(
                    viewModel: host.viewModel
                }
                Button { objectName: "after"; text: "After"; y: transcript.y + transcript.height + 5; width: 100; height: 30 }
            })QML",
            {{QStringLiteral("viewModel"), QVariant::fromValue(vm.get())}});
        root = host ? view.find(QStringLiteral("transcriptView")) : nullptr;
        return root;
    }
    // A question before each of `texts`, answered with it, shown between two buttons, at its end
    // and in the active window, for the keyboard.
    bool showAnswersForKeys(const QStringList &texts)
    {
        QList<DisplayMessage> rows;
        for (const QString &text : texts) {
            rows += answers(1);
            DisplayMessage answer;
            answer.kind = DisplayMessageKind::makeText(text);
            rows.append(answer);
        }
        vm->rows()->setRows(rows);
        if (!showBetweenButtons() || !QTest::qWaitFor([&] { return rowAt(0) && qAbs(distance()) < 1; }))
            return false;
        view.window()->requestActivate();
        return true;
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
    // Shows one message and then an answer written as `markdown`.
    bool showAnswer(const QString &markdown)
    {
        QList<DisplayMessage> rows = answers(1);
        DisplayMessage answer;
        answer.kind = DisplayMessageKind::makeText(markdown);
        rows.append(answer);
        vm->rows()->setRows(rows);
        return show();
    }
    // Shows the view, asks `question` and waits until its reply streams; the reply sends
    // nothing until the test gives it text.
    bool showStreaming(const QString &question)
    {
        if (!show())
            return false;
        provider->enqueue(ScriptedReply::stalling());
        vm->composer()->setInputText(question);
        vm->send();
        return QTest::qWaitFor([&] { return vm->runs()->isStreaming(); });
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
                names.append(
                    QQmlProperty(block, QStringLiteral("Accessible.name"), qmlContext(block)).read().toString());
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

// A comparison table of eight columns, wider than an answer, `rows` rows long, as models write them.
inline QString wideTable(int rows)
{
    QString text
        = QStringLiteral("Here is the comparison:\n\n| Name | Kind | Size | Speed | Cost | Licence | Since | Notes |\n"
                         "|---|---|---|---|---|---|---|---|\n");
    for (int row = 1; row <= rows; ++row)
        text += QStringLiteral("| item %1 | kind %2 | %3 kB | %4 ms | %5 EUR | MIT | 20%6 | row %1 is fine |\n")
                    .arg(row)
                    .arg(row % 7)
                    .arg(row * 13 % 1000)
                    .arg(row * 7 % 300)
                    .arg(row % 50)
                    .arg(10 + row % 15);
    return text;
}

// A short question, then an answer holding a wide table of `tableRows` rows.
inline QList<DisplayMessage> questionAndTable(int tableRows)
{
    QList<DisplayMessage> rows = ShownTranscript::answers(1);
    DisplayMessage table;
    table.kind = DisplayMessageKind::makeText(wideTable(tableRows));
    rows.append(table);
    return rows;
}

// About 40 kB of Markdown: sixty sections of a heading, a paragraph, a list, now and then code
// and a table.
inline QString longAnswer()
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

} // namespace kestrune::test
