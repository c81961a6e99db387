#pragma once

#include "app/WindowRouter.h"

namespace kestrune {

// The application's windows: chat windows with their controllers, utility windows with
// their views on the shared QML engine. Main thread.
class DefaultWindowFactory : public WindowRouter::Factory {
public:
    std::unique_ptr<ChatWindowHandle> createChat(std::optional<ConversationSession> session) override;
    std::unique_ptr<QWindow> createUtility(WindowRouter::Utility kind) override;
};

} // namespace kestrune
