#pragma once

#include "app/ChatWindowHandle.h"
#include "core/ConversationSession.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

struct Notification;

// The one place that opens, toggles, brings forward and forgets the application's windows:
// the chat windows behind the hot key and `openCommandPalette`, and the utility windows with
// their sizes, titles, levels and remembered frames. Main thread.
class WindowRouter : public QObject {
    Q_OBJECT
public:
    enum class Utility { Activity, ScheduledTasks, DiagnosticCentre, Tutorial, Onboarding };

    struct UtilityLayout {
        QSize size;
        QString title;
        bool floating = false;
        bool resizable = true;
        QString frameKey; // empty: centred every time
    };
    static UtilityLayout layout(Utility kind);

    // Builds the windows; the router owns what they return.
    class Factory {
    public:
        virtual ~Factory() = default;
        // Built, not yet shown.
        virtual std::unique_ptr<ChatWindowHandle> createChat(std::optional<ConversationSession> session) = 0;
        // A window with its content, not yet shown; the router sets its size, title and place.
        virtual std::unique_ptr<QWindow> createUtility(Utility kind) = 0;
    };

    explicit WindowRouter(std::unique_ptr<Factory> factory, QObject *parent = nullptr);
    ~WindowRouter() override;

    // Registers the notification handlers and the will-close filter.
    void addObservers();

    void showChatWindow(std::optional<ConversationSession> session, bool forceNew);
    void toggleChatWindow() { showChatWindow(std::nullopt, false); }
    // A later launch's request: the newest chat window comes forward (never hidden), or a new
    // chat opens.
    void showNewestChatWindow();
    void showUtilityWindow(Utility kind);
    void handleOpenCommandPalette(const Notification &notification);
    void handleOnboardingComplete();
    void handleTutorialComplete();
    void handleWindowClosed(QWindow *window);

    const std::vector<std::unique_ptr<ChatWindowHandle>> &chatControllers() const { return m_chats; }
    QWindow *utilityWindow(Utility kind) const;

    // Shown and not minimised (QWindow::isVisible() is true for a minimised window).
    static bool isShown(const QWindow *window);
    // Shows (un-minimising), raises where the platform can, and gives the focus.
    static void bringForward(QWindow *window);
    // "{{x, y}, {w, h}}" in top-left screen coordinates.
    static QString frameText(const QRect &frame);
    static std::optional<QRect> parseFrame(const QString &text);
    // A stored frame that is usable: parsed, positive size, on some screen.
    static std::optional<QRect> usableFrame(const QString &text, const QList<QRect> &screens);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openChat(std::optional<ConversationSession> session);
    void openUtility(Utility kind);
    void forgetUtility(QWindow *window);
    // Tells the accessibility bus that `window` shows, ahead of its activation.
    static void announceShown(QWindow *window);
    // Tells the accessibility bus that `window` is active, once and ahead of the control that
    // takes its keys.
    static void takeKeys(QWindow *window);

    std::unique_ptr<Factory> m_factory;
    std::vector<std::unique_ptr<ChatWindowHandle>> m_chats;
    QHash<int, QPointer<QWindow>> m_slots;
    // Every utility window built and not yet closed, whether or not a slot still holds it.
    std::vector<std::unique_ptr<QWindow>> m_utilityWindows;
    bool m_observing = false;
};

} // namespace kestrune
