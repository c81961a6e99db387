#pragma once

#include "app/WindowRouter.h"

#include <QUrl>

namespace kestrune {

// The application's windows: chat windows with their controllers, utility windows with
// their views on the shared QML engine. Main thread.
class DefaultWindowFactory : public WindowRouter::Factory {
public:
    // Chat windows host `chatView`, which their view folder provides.
    explicit DefaultWindowFactory(QUrl chatView)
        : m_chatView(std::move(chatView))
    {
    }

    std::unique_ptr<ChatWindowHandle> createChat(std::optional<ConversationSession> session) override;
    std::unique_ptr<QWindow> createUtility(WindowRouter::Utility kind) override;

private:
    QUrl m_chatView;
};

} // namespace kestrune
