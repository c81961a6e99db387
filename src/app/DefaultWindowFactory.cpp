/*
 * Builds chat and utility windows for the router. A chat window is a controller that receives the
 * session by move; a utility window is a QQuickView on the shared QML engine, showing one
 * placeholder view filled with properties chosen by its kind. For onboarding and tutorial, an
 * observer then saves a setting when the view's finishing notification is posted, so the name
 * handed to the view and the name observed must stay the same.
 */
#include "app/DefaultWindowFactory.h"

#include "app/ChatWindowController.h"
#include "app/NotificationCenter.h"
#include "app/UiEngine.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

#include <QQuickView>

namespace kestrune {

namespace {

// Views that other parts of the application provide; until they do, a placeholder that
// keeps the window's contract (its title, size and finishing notification).
const QString kPlaceholder = QStringLiteral("qrc:/Kestrune/app/PlaceholderWindowView.qml");

// The keys must match property names on the placeholder's root object, since createUtility hands
// the map over as initial properties. Kinds without a finishing step get no doneText or
// doneNotification.
QVariantMap placeholderProperties(WindowRouter::Utility kind)
{
    const QString title = WindowRouter::layout(kind).title;
    switch (kind) {
    case WindowRouter::Utility::Onboarding:
        return {{QStringLiteral("heading"), title},
            {QStringLiteral("message"),
                QStringLiteral("Kestrune runs in the background. Press Ctrl+Alt+Space for a chat.")},
            {QStringLiteral("doneText"), QStringLiteral("Get Started")},
            {QStringLiteral("doneNotification"), NotificationCenter::onboardingComplete}};
    case WindowRouter::Utility::Tutorial:
        return {{QStringLiteral("heading"), title},
            {QStringLiteral("message"), QStringLiteral("The tutorial is not available in this build yet.")},
            {QStringLiteral("doneText"), QStringLiteral("Done")},
            {QStringLiteral("doneNotification"), NotificationCenter::tutorialComplete}};
    default:
        return {{QStringLiteral("heading"), title},
            {QStringLiteral("message"), QStringLiteral("This window is not available in this build yet.")}};
    }
}

} // namespace

// A missing session is passed on as nullopt, leaving that case to the controller.
std::unique_ptr<ChatWindowHandle> DefaultWindowFactory::createChat(std::optional<ConversationSession> session)
{
    return std::make_unique<ChatWindowController>(m_chatView, std::move(session));
}

std::unique_ptr<QWindow> DefaultWindowFactory::createUtility(WindowRouter::Utility kind)
{
    auto view = std::make_unique<QQuickView>(&UiEngine::shared(), nullptr);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // Initial properties must be set before setSource, which creates the root object from them.
    view->setInitialProperties(placeholderProperties(kind));
    view->setSource(QUrl(kPlaceholder));
    // Load errors are only logged: the window is still returned.
    for (const QQmlError &error : view->errors())
        DiagnosticLogger::error(QStringLiteral("App"), QStringLiteral("Window: ") + error.toString());

    // What the finished views write before they post.
    QString doneKey;
    if (kind == WindowRouter::Utility::Onboarding)
        doneKey = QString(SettingsKeys::onboardingComplete);
    else if (kind == WindowRouter::Utility::Tutorial)
        doneKey = QString(SettingsKeys::tutorialCompleted);
    // Other kinds leave the key empty and get no observer.
    if (!doneKey.isEmpty()) {
        const QString name = kind == WindowRouter::Utility::Onboarding ? NotificationCenter::onboardingComplete
                                                                       : NotificationCenter::tutorialComplete;
        // Lives as long as the window: the button's post marks the step done.
        NotificationCenter::defaultCenter().addObserver(
            name, view.get(), [doneKey](const Notification &) { UserSettings::instance().setValue(doneKey, true); });
    }
    return view;
}

} // namespace kestrune
