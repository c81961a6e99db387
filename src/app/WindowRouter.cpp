#include "app/WindowRouter.h"

#include "app/AccessibilityTeardown.h"
#include "app/FocusRing.h"
#include "app/NotificationCenter.h"
#include "app/UiEngine.h"
#include "app/ViewWindow.h"
#include "app/WindowPlacement.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <utility>

namespace kestrune {

namespace {

constexpr std::chrono::milliseconds kTutorialDelay {400};
constexpr std::chrono::milliseconds kReleaseDelay {500};

} // namespace

WindowRouter::UtilityLayout WindowRouter::layout(Utility kind)
{
    switch (kind) {
    case Utility::Activity:
        return {QSize(900, 620), QStringLiteral("Activity"), false, true, QString(SettingsKeys::activityWindowFrame)};
    case Utility::ScheduledTasks:
        return {QSize(520, 480), QStringLiteral("Scheduled Tasks"), false, true,
            QString(SettingsKeys::scheduledTasksWindowFrame)};
    case Utility::DiagnosticCentre:
        return {QSize(650, 700), QStringLiteral("Diagnostic Centre"), false, true,
            QString(SettingsKeys::diagnosticCentreWindowFrame)};
    case Utility::Tutorial:
        return {QSize(520, 460), QStringLiteral("Kestrune Tutorial"), true, false, {}};
    case Utility::Onboarding:
        // Not kept above other windows: a Settings window opened from the menu while the wizard
        // is up comes to the front and takes its own clicks.
        return {QSize(520, 520), QStringLiteral("Welcome to Kestrune"), false, false, {}};
    }
    return {};
}

WindowRouter::WindowRouter(std::unique_ptr<Factory> factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
}

WindowRouter::~WindowRouter()
{
    if (m_observing && qApp)
        qApp->removeEventFilter(this);
    for (const std::unique_ptr<QWindow> &window : m_utilityWindows)
        AccessibilityTeardown::withdraw(window.get());
}

void WindowRouter::addObservers()
{
    auto &center = NotificationCenter::defaultCenter();
    center.addObserver(NotificationCenter::openCommandPalette, this,
        [this](const Notification &notification) { handleOpenCommandPalette(notification); });
    center.addObserver(
        NotificationCenter::openActivity, this, [this](const Notification &) { showUtilityWindow(Utility::Activity); });
    center.addObserver(
        NotificationCenter::onboardingComplete, this, [this](const Notification &) { handleOnboardingComplete(); });
    center.addObserver(
        NotificationCenter::tutorialComplete, this, [this](const Notification &) { handleTutorialComplete(); });
    center.addObserver(
        NotificationCenter::showTutorial, this, [this](const Notification &) { showUtilityWindow(Utility::Tutorial); });
    center.addObserver(NotificationCenter::openScheduledTasks, this,
        [this](const Notification &) { showUtilityWindow(Utility::ScheduledTasks); });
    center.addObserver(NotificationCenter::openDiagnosticCentre, this,
        [this](const Notification &) { showUtilityWindow(Utility::DiagnosticCentre); });
    if (!m_observing && qApp) {
        qApp->installEventFilter(this);
        m_observing = true;
    }
}

void WindowRouter::showChatWindow(std::optional<ConversationSession> session, bool forceNew)
{
    if (session) {
        for (auto &controller : m_chats) {
            if (controller->sessionId() == session->id) {
                controller->showWindow();
                return;
            }
        }
        openChat(std::move(session));
        return;
    }
    if (forceNew || m_chats.empty()) {
        openChat(std::nullopt);
        return;
    }
    const QWindow *key = QGuiApplication::focusWindow();
    for (size_t i = 0; i < m_chats.size(); ++i) {
        if (key && m_chats[i]->window() == key) {
            m_chats[(i + 1) % m_chats.size()]->showWindow();
            return;
        }
    }
    for (auto it = m_chats.rbegin(); it != m_chats.rend(); ++it) {
        if (isShown((*it)->window())) {
            (*it)->window()->hide();
            return;
        }
    }
    m_chats.back()->showWindow();
}

void WindowRouter::openChat(std::optional<ConversationSession> session)
{
    // The newest chat window on screen: a new one steps down from it instead of covering it.
    QWindow *last = nullptr;
    for (auto it = m_chats.rbegin(); it != m_chats.rend() && !last; ++it)
        if (isShown((*it)->window()))
            last = (*it)->window();
    m_chats.push_back(m_factory->createChat(std::move(session)));
    QWindow *window = m_chats.back()->window();
    if (last && window) {
        WindowPlacement::moveTo(window,
            WindowPlacement::cascaded(last->geometry(), window->size(), WindowPlacement::areaFor(last->geometry()),
                WindowPlacement::frameOf(window)));
    }
    m_chats.back()->showWindow();
}

void WindowRouter::showNewestChatWindow()
{
    if (m_chats.empty())
        showChatWindow(std::nullopt, true);
    else
        m_chats.back()->showWindow();
}

void WindowRouter::handleOpenCommandPalette(const Notification &notification)
{
    showChatWindow(notification.sessionObject(), notification.boolEntry(QStringLiteral("forceNew")).value_or(false));
}

QWindow *WindowRouter::utilityWindow(Utility kind) const
{
    return m_slots.value(int(kind)).data();
}

void WindowRouter::showUtilityWindow(Utility kind)
{
    QWindow *current = utilityWindow(kind);
    if (current && isShown(current)) {
        bringForward(current);
        return;
    }
    openUtility(kind);
}

void WindowRouter::openUtility(Utility kind)
{
    const UtilityLayout look = layout(kind);
    std::unique_ptr<QWindow> window = m_factory->createUtility(kind);
    window->setTitle(look.title);
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (look.resizable)
        flags |= Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    if (look.floating)
        flags |= Qt::WindowStaysOnTopHint;
    window->setFlags(flags);
    // The wizard's answers would be lost to a stray key; the other windows close as any does.
    if (kind != Utility::Onboarding)
        ViewWindow::closeOnEscape(qobject_cast<QQuickWindow *>(window.get()));
    // Never larger than the screen's free area: with a large scale factor (or a small screen)
    // the window's size in pixels can exceed it, and its bottom or its title bar would be lost.
    // Its least size gives way too, or the window would grow past the area's bottom again.
    const QMargins margins = WindowPlacement::frameOf(window.get());
    const QRect pointerArea = WindowPlacement::pointerArea();
    const QSize size = WindowPlacement::fitted(look.size, pointerArea, margins);
    if (!look.resizable) {
        window->setMinimumSize(size);
        window->setMaximumSize(size);
    }
    const auto fitMinimum = [&](const QRect &area) {
        if (look.resizable)
            window->setMinimumSize(WindowPlacement::fitted(window->minimumSize(), area, margins));
    };

    QList<QRect> screens;
    for (QScreen *screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    std::optional<QRect> frame;
    if (!look.frameKey.isEmpty())
        frame = usableFrame(UserSettings::instance().string(look.frameKey, {}), screens);
    if (frame) {
        const QRect area = WindowPlacement::areaFor(*frame);
        fitMinimum(area);
        frame->setSize(WindowPlacement::fitted(frame->size(), area, margins));
        window->setGeometry(WindowPlacement::keptInside(*frame, area, margins));
    } else {
        fitMinimum(pointerArea);
        window->setGeometry(WindowPlacement::centred(size, pointerArea, margins));
    }
    QWindow *raw = window.get();
    if (!look.frameKey.isEmpty()) {
        const QString key = look.frameKey;
        auto remember = [raw, key] {
            if (raw->isVisible() && raw->visibility() != QWindow::Minimized)
                UserSettings::instance().setValue(key, frameText(raw->geometry()));
        };
        connect(raw, &QWindow::xChanged, this, remember);
        connect(raw, &QWindow::yChanged, this, remember);
        connect(raw, &QWindow::widthChanged, this, remember);
        connect(raw, &QWindow::heightChanged, this, remember);
    }
    m_utilityWindows.push_back(std::move(window));
    m_slots.insert(int(kind), raw);
    bringForward(raw);
}

void WindowRouter::handleOnboardingComplete()
{
    if (QWindow *onboarding = utilityWindow(Utility::Onboarding))
        onboarding->close();
    m_slots.remove(int(Utility::Onboarding));
    if (UserSettings::instance().boolean(QString(SettingsKeys::tutorialCompleted), false))
        return;
    QPointer<WindowRouter> self(this);
    QTimer::singleShot(Delay::scaled(kTutorialDelay), this, [self] {
        if (self)
            self->showUtilityWindow(Utility::Tutorial);
    });
}

void WindowRouter::handleTutorialComplete()
{
    if (QWindow *tutorial = utilityWindow(Utility::Tutorial))
        tutorial->close();
    m_slots.remove(int(Utility::Tutorial));
}

void WindowRouter::handleWindowClosed(QWindow *window)
{
    for (auto it = m_chats.begin(); it != m_chats.end();) {
        if ((*it)->window() == window) {
            // Deleted later: the window is still inside its own close event.
            auto *handle = it->release();
            it = m_chats.erase(it);
            QTimer::singleShot(0, [handle] { delete handle; });
        } else {
            ++it;
        }
    }
    forgetUtility(window);
    // Once the window and its view are gone (deleted later, after this event), what they held
    // goes back: a tray application lives all day.
    QTimer::singleShot(Delay::scaled(kReleaseDelay), this, [] { UiEngine::releaseUnused(); });
}

void WindowRouter::forgetUtility(QWindow *window)
{
    // Only the slot that still holds this very window is cleared: a newer window of the same
    // kind keeps its place.
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (it.value() == window)
            it = m_slots.erase(it);
        else
            ++it;
    }
    for (auto it = m_utilityWindows.begin(); it != m_utilityWindows.end(); ++it) {
        if (it->get() == window) {
            QWindow *closing = it->release();
            m_utilityWindows.erase(it);
            closing->disconnect(this);
            closing->deleteLater();
            return;
        }
    }
}

bool WindowRouter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWindowType())
        announceShown(static_cast<QWindow *>(watched));
    if (event->type() == QEvent::FocusIn && watched->isWindowType())
        takeKeys(static_cast<QWindow *>(watched));
    if (event->type() == QEvent::Close && watched->isWindowType()) {
        auto *window = static_cast<QWindow *>(watched);
        if (event->isAccepted())
            QMetaObject::invokeMethod(
                this,
                [this, window = QPointer<QWindow>(window)] {
                    if (window && !window->isVisible())
                        handleWindowClosed(window);
                },
                Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void WindowRouter::announceShown(QWindow *window)
{
#if QT_CONFIG(accessibility)
    // Qt tells a screen reader nothing when a window shows. A reader that met the window while it
    // was hidden (a walk of the application's windows meets hidden ones too, such as an alert
    // kept for later) keeps it as not showing, and ignores its activation: the title goes
    // unsaid and the control with the keys is said with no window around it.
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent shown(window, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#else
    Q_UNUSED(window)
#endif
}

namespace {

#if QT_CONFIG(accessibility)
// Holds back, once, the activation a window's own handling of the keys arriving tells after its
// content took them, the window having been told active ahead of that content already.
QPointer<QWindow> g_toldActive;
QAccessible::UpdateHandler g_passOn = nullptr;
bool g_holding = false;

void holdRetoldActivation(QAccessibleEvent *event);

void stopHolding()
{
    if (!std::exchange(g_holding, false))
        return;
    // Whoever replaced this handler meanwhile keeps their place.
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(g_passOn);
    if (current != holdRetoldActivation)
        QAccessible::installUpdateHandler(current);
    g_passOn = nullptr;
    g_toldActive = nullptr;
}

void holdRetoldActivation(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::StateChanged && g_toldActive && event->object() == g_toldActive.data()
        && static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().active) {
        stopHolding();
        return;
    }
    if (g_passOn) {
        g_passOn(event);
        return;
    }
    // Nothing stood before: Qt's own way to the platform, for this event alone.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(holdRetoldActivation);
}

void holdRetelling(QWindow *window)
{
    g_toldActive = window;
    if (std::exchange(g_holding, true))
        return;
    g_passOn = QAccessible::installUpdateHandler(holdRetoldActivation);
    // Should the window's handling tell nothing more, nothing later is held back.
    QTimer::singleShot(0, [] { stopHolding(); });
}
#endif

} // namespace

void WindowRouter::takeKeys(QWindow *window)
{
#if QT_CONFIG(accessibility)
    // Qt tells a screen reader of the control that takes the keys before it tells of the window's
    // activation, and a reader told of a control of a new window first takes that window as
    // announced already: its title is never said. So the activation is told here, as the window
    // takes the keys and before its content does, and the window's own telling of it, after the
    // content, is held back: a reader handles each activation at length, and told twice for
    // every window that opens it fell minutes behind when windows came and went quickly.
    if (!QAccessible::isActive() || !window->isActive() || !qobject_cast<QQuickWindow *>(window))
        return;
    QAccessible::State active;
    active.active = true;
    QAccessibleStateChangeEvent activated(window, active);
    QAccessible::updateAccessibility(&activated);
    holdRetelling(window);
#else
    Q_UNUSED(window)
#endif
}

void WindowRouter::bringForward(QWindow *window)
{
    // A Qt Quick window's content holds the keys from its making, so the control a view focuses
    // would be told to a screen reader as focused before the window opens. Held back until the
    // window is active, the keys go to that control as the window takes them, after the window
    // is announced.
    if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && !quick->isActive() && !isShown(quick))
        quick->contentItem()->setFocus(false);
    if (window->visibility() == QWindow::Minimized)
        window->showNormal();
    else
        window->show();
    // The offscreen platform has no stacking order and warns at every raise.
    const bool stacks = QGuiApplication::platformName() != QLatin1String("offscreen");
    if (stacks)
        window->raise();
    // A question open (the quit's) holds every key and click until it is answered: a window that
    // comes meanwhile (the tutorial after onboarding) opens under it, never over it, or the user
    // would be left with a window that takes nothing and a question out of reach.
    QWindow *question = QGuiApplication::modalWindow();
    if (question && question != window && question->isVisible()) {
        if (stacks)
            question->raise();
        question->requestActivate();
    } else {
        window->requestActivate();
    }
    FocusRing::presented(qobject_cast<QQuickWindow *>(window));
}

bool WindowRouter::isShown(const QWindow *window)
{
    return window && window->isVisible() && window->visibility() != QWindow::Minimized;
}

QString WindowRouter::frameText(const QRect &frame)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> WindowRouter::parseFrame(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*\\{\\s*\\{\\s*(-?\\d+(?:\\.\\d+)?)\\s*,\\s*(-?\\d+(?:\\.\\d+)?)\\s*\\}\\s*,\\s*"
                       "\\{\\s*(-?\\d+(?:\\.\\d+)?)\\s*,\\s*(-?\\d+(?:\\.\\d+)?)\\s*\\}\\s*\\}\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    auto number = [&](int i) { return qRound(match.captured(i).toDouble()); };
    return QRect(number(1), number(2), number(3), number(4));
}

std::optional<QRect> WindowRouter::usableFrame(const QString &text, const QList<QRect> &screens)
{
    std::optional<QRect> frame = parseFrame(text);
    if (!frame || frame->width() <= 0 || frame->height() <= 0)
        return std::nullopt;
    for (const QRect &screen : screens)
        if (screen.intersects(*frame))
            return frame;
    return std::nullopt;
}

} // namespace kestrune
