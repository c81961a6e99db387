/*
 * Drives the chat window's QML view as a user would, with key and drag events sent straight to its
 * window, and reads back focus, text, visibility and position. Call show() first: the helpers look
 * items up by name in the loaded view, and the events need its window. Each event is delivered
 * before its helper returns, so a test can check the direct outcome at once.
 */
#pragma once

#include "chat/ChatWindowObjects.h"
#include "support/ChatWindowFixture.h"
#include "support/ViewFixture.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QQuickItem>

namespace kestrune::test {

inline const QString kView = QStringLiteral("qrc:/Kestrune/chat/CommandPaletteView.qml");

// One chat window's view over a real database and a scripted model, shown offscreen.
struct ShownChat {
    ShownChat() = default;
    explicit ShownChat(const ChatWindowFixture::DatabaseMaker &makeDatabase)
        : f(makeDatabase)
    {
    }

    ChatWindowFixture f;
    // Built from `f`, so it is declared after it; `view` comes last and is destroyed first, while
    // the objects its QML uses still exist.
    std::unique_ptr<ChatWindowObjects> objects = f.makeObjects();
    ViewFixture view;

    ChatViewModel &vm() { return *objects->viewModel(); }
    bool show()
    {
        return view.load(kView, {{QStringLiteral("objects"), QVariant::fromValue(objects.get())}}) != nullptr;
    }
    QQuickItem *field() { return view.find(QStringLiteral("messageField")); }
    bool visible(const QString &name)
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    bool fieldFocused() { return field() && field()->hasActiveFocus(); }
    // Unlike fieldFocused(), this needs the field to exist.
    QString fieldText() { return field()->property("text").toString(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
    {
        // Other keys carry no text, so key(Qt::Key_A) types no letter.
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
        // The answer is the move's, not the enter's. The drag stays open until drop() or
        // dragOut().
        return move.isAccepted();
    }
    bool drop(QMimeData &mime)
    {
        const QPoint centre(view.window()->width() / 2, view.window()->height() / 2);
        // Qt Quick hands a drop to an item that accepted the drag as it entered, so dragIn() comes
        // first.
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

inline QString sentText(ChatViewModel &vm)
{
    // Reads the first row, so this is the text just sent only in a chat that began empty.
    return vm.displayMessages().isEmpty() ? QString() : vm.displayMessages().first().textContent();
}

} // namespace kestrune::test
