/*
 * Builds both first-run windows through one helper, which puts a new view model into a QML view on
 * the shared engine and leaves showing the window to the caller.
 */
#include "onboarding/OnboardingWindows.h"

#include "app/UiEngine.h"
#include "onboarding/OnboardingViewModel.h"
#include "onboarding/TutorialViewModel.h"

#include <QQuickView>

namespace kestrune::OnboardingWindows {

namespace {

QQuickView *createWindow(QObject *viewModel, const QString &source, const QString &title, QSize size)
{
    auto *window = new QQuickView(&UiEngine::shared(), nullptr);
    // The window's deletion now deletes the view model too, so no caller has to free it.
    viewModel->setParent(window);
    window->setTitle(title);
    window->setFlags(window->flags() | Qt::WindowStaysOnTopHint);
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    // Must come before setSource(): initial properties are applied while the root object is being
    // created, and loading creates it.
    window->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
    window->setSource(QUrl(source));
    window->resize(size);
    // A window 520 high can shrink to 480, one 460 high to 420.
    window->setMinimumSize(QSize(480, size.height() - 40));
    return window;
}

} // namespace

QQuickView *createOnboardingWindow(AppState &appState)
{
    auto *viewModel = new OnboardingViewModel(&appState, PermissionProbe::system());
    return createWindow(viewModel, QStringLiteral("qrc:/Kestrune/onboarding/OnboardingView.qml"),
        QStringLiteral("Welcome to Kestrune"), QSize(520, 520));
}

QQuickView *createTutorialWindow()
{
    return createWindow(new TutorialViewModel(5), QStringLiteral("qrc:/Kestrune/onboarding/TutorialView.qml"),
        QStringLiteral("Kestrune Tutorial"), QSize(520, 460));
}

} // namespace kestrune::OnboardingWindows
