#include "app/ChatWindowController.h"

#include "app/AccessibilityTeardown.h"
#include "app/NotificationCenter.h"
#include "app/UiEngine.h"
#include "app/ViewWindow.h"
#include "app/WindowPlacement.h"
#include "app/WindowRouter.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/SessionDeletions.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>
#include <QSurfaceFormat>

namespace kestrune {

namespace {

const QString kPinned = QString(SettingsKeys::chatWindowPinned);
const QString kFrame = QStringLiteral("qrc:/Kestrune/app/ChatWindowFrame.qml");

} // namespace

const QString ChatWindowController::defaultTitle = QStringLiteral("Kestrune");

ChatWindowController::ChatWindowController(QUrl view, std::optional<ConversationSession> session, QObject *parent)
    : QObject(parent)
    , m_view(std::make_unique<QQuickView>(&UiEngine::shared(), nullptr))
{
    if (session)
        m_sessionId = session->id;
    m_view->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // See-through where a compositor blends windows; elsewhere the view's own background shows.
    QSurfaceFormat format = m_view->format();
    format.setAlphaBufferSize(8);
    m_view->setFormat(format);
    m_view->setColor(Qt::transparent);
    m_view->resize(width, height);
    m_view->setMinimumSize(QSize(minimumWidth, minimumHeight));
    m_view->setMaximumSize(QSize(maximumWidth, (1 << 24) - 1));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    if (std::optional<QRect> area = availableAreaAt(QCursor::pos(), currentScreens())) {
        m_view->setMinimumSize(minimumFor(*area));
        WindowPlacement::moveTo(m_view.get(), placement(*area));
    }
    m_view->setTitle(titleFor(session));
    applyPin();

    QVariantMap properties {
        {QStringLiteral("sessionId"), m_sessionId ? m_sessionId->toString(QUuid::WithoutBraces) : QString()},
        {QStringLiteral("controller"), QVariant::fromValue(static_cast<QObject *>(this))},
        {QStringLiteral("session"), session ? QVariant::fromValue(*session) : QVariant()},
    };
    m_view->setInitialProperties(
        {{QStringLiteral("viewSource"), view}, {QStringLiteral("viewProperties"), properties}});
    m_view->setSource(QUrl(kFrame));
    for (const QQmlError &error : m_view->errors())
        DiagnosticLogger::error(QStringLiteral("App"), QStringLiteral("Chat window: ") + error.toString());
    // Ctrl+W closes it as it closes every other window; Escape stays the view's own.
    ViewWindow::closeOnCtrlW(m_view.get());

    auto &center = NotificationCenter::defaultCenter();
    center.addObserver(NotificationCenter::sessionTitleChanged, this, [this](const Notification &notification) {
        if (!m_sessionId || notification.uuidEntry(QStringLiteral("sessionId")) != m_sessionId)
            return;
        if (std::optional<QString> title = notification.textEntry(QStringLiteral("title")))
            m_view->setTitle(*title);
    });
    center.addObserver(NotificationCenter::chatPinChanged, this, [this](const Notification &) { applyPin(); });
    // Its conversation is gone with all the others: the window holds a new, unsaved one.
    connect(&SessionDeletions::instance(), &SessionDeletions::allDeleted, this, [this] {
        m_sessionId.reset();
        m_view->setTitle(defaultTitle);
    });
}

ChatWindowController::~ChatWindowController()
{
    AccessibilityTeardown::withdraw(m_view.get());
}

void ChatWindowController::adoptConversation(const ConversationSession &session)
{
    if (m_sessionId)
        return;
    m_sessionId = session.id;
    m_view->setTitle(titleFor(session));
}

QWindow *ChatWindowController::window() const
{
    return m_view.get();
}

void ChatWindowController::showWindow()
{
    WindowRouter::bringForward(m_view.get());
}

bool ChatWindowController::isPinned() const
{
    return UserSettings::instance().boolean(kPinned, false);
}

void ChatWindowController::togglePinned()
{
    UserSettings::instance().setValue(kPinned, !isPinned());
    NotificationCenter::defaultCenter().post(NotificationCenter::chatPinChanged);
}

void ChatWindowController::applyPin()
{
    const bool pinned = isPinned();
    if (m_view->flags().testFlag(Qt::WindowStaysOnTopHint) != pinned)
        m_view->setFlag(Qt::WindowStaysOnTopHint, pinned);
    Q_EMIT pinnedChanged();
}

QRect ChatWindowController::placement(const QRect &available)
{
    // On a short screen (or at a large scale) the window is made to fit, frame included (the
    // window manager has not framed it yet): otherwise its message field, its buttons and the
    // edge that resizes it would lie below the screen.
    const QSize size = WindowPlacement::fitted(QSize(width, height), available, WindowPlacement::assumedFrame);
    // Integer centre of the area as a real midpoint: x + w/2, y + h/2.
    const int centreX = available.x() + available.width() / 2;
    const int centreY = available.y() + available.height() / 2;
    const QRect wanted(QPoint(centreX - width / 2, centreY - 40 - size.height()), size);
    // On a short screen that puts the title bar above the screen: it is moved inside.
    return WindowPlacement::keptInside(wanted, available, WindowPlacement::assumedFrame);
}

QSize ChatWindowController::minimumFor(const QRect &available)
{
    // Where even the least size does not fit, the screen wins.
    return WindowPlacement::fitted(QSize(minimumWidth, minimumHeight), available, WindowPlacement::assumedFrame);
}

std::optional<QRect> ChatWindowController::availableAreaAt(const QPoint &pointer, const QList<ScreenArea> &screens)
{
    for (const ScreenArea &screen : screens)
        if (screen.geometry.contains(pointer))
            return screen.available;
    if (!screens.isEmpty())
        return screens.first().available;
    return std::nullopt;
}

QList<ChatWindowController::ScreenArea> ChatWindowController::currentScreens()
{
    QList<ScreenArea> screens;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        screens.append({primary->geometry(), primary->availableGeometry()});
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            screens.append({screen->geometry(), screen->availableGeometry()});
    return screens;
}

QString ChatWindowController::titleFor(const std::optional<ConversationSession> &session)
{
    if (!session || session->title == QStringLiteral("New conversation"))
        return defaultTitle;
    return session->title;
}

} // namespace kestrune
