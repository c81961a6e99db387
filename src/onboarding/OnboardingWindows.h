#pragma once

class QQuickView;

namespace kestrune {

class AppState;

// The windows the application shell shows for the first run: each one a QQuickView on the
// shared engine whose whole content is the view, with its view model owned by the window.
// Main thread; the caller owns the window and decides when to show and close it.
namespace OnboardingWindows {

// 520 × 520, titled "Welcome to Kestrune", staying on top; the wizard posts
// `onboardingComplete` when it is done.
QQuickView *createOnboardingWindow(AppState &appState);

// 520 × 460, titled "Kestrune Tutorial", staying on top; opens on the stored page and posts
// `tutorialComplete` when finished.
QQuickView *createTutorialWindow();

} // namespace OnboardingWindows
} // namespace kestrune
