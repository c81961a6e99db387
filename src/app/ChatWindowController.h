#pragma once

#include "app/ChatWindowHandle.h"
#include "core/ConversationSession.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QUrl>
#include <memory>
#include <optional>

class QQuickView;

namespace kestrune {

// Owns one chat window: 680 x 480, at least 500 x 300 (less on a screen too small for either),
// at most 1000 wide, native decorations, dragged by its background, see-through where a
// compositor draws it, placed on the screen under the pointer, kept above other windows while
// chat windows are pinned, titled after its conversation. It hosts the chat view for the same conversation. Main thread.
class ChatWindowController : public QObject, public ChatWindowHandle {
    Q_OBJECT
    Q_PROPERTY(bool pinned READ isPinned NOTIFY pinnedChanged)
public:
    static constexpr int width = 680;
    static constexpr int height = 480;
    static constexpr int maximumWidth = 1000;
    static constexpr int minimumWidth = 500;
    static constexpr int minimumHeight = 300;
    static const QString defaultTitle;

    // Built, not yet shown; its frame hosts `view`, the chat view its view folder provides.
    ChatWindowController(QUrl view, std::optional<ConversationSession> session, QObject *parent = nullptr);
    ~ChatWindowController() override;

    std::optional<QUuid> sessionId() const override { return m_sessionId; }
    QWindow *window() const override;
    void showWindow() override;

    // The window's content rectangle: horizontally centred in `available`, its bottom edge 40
    // above the middle; no larger than the area leaves room for, and moved down where its title
    // bar would be above the area.
    static QRect placement(const QRect &available);
    // The least size, no larger than `available` leaves room for.
    static QSize minimumFor(const QRect &available);
    struct ScreenArea {
        QRect geometry;
        QRect available; // without panels
    };
    // The available area of the first screen whose geometry holds `pointer`, else of the
    // primary screen (the first); none without screens.
    static std::optional<QRect> availableAreaAt(const QPoint &pointer, const QList<ScreenArea> &screens);
    static QList<ScreenArea> currentScreens();
    static QString titleFor(const std::optional<ConversationSession> &session);

    bool isPinned() const;
    // The pin button: flips `chatWindowPinned` and tells every chat window.
    Q_INVOKABLE void togglePinned();
    // The chat of a new window has started its conversation: the window is now that
    // conversation's (routing finds it, its title follows it). A window that already has one
    // keeps it.
    void adoptConversation(const ConversationSession &session);

Q_SIGNALS:
    void pinnedChanged();

private:
    void applyPin();

    std::optional<QUuid> m_sessionId;
    std::unique_ptr<QQuickView> m_view;
};

} // namespace kestrune
