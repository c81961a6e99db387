#pragma once

#include <QStringList>
#include <optional>

namespace kestrune::PermissionProbes {

// The privacy panes that the onboarding and the Permissions settings offer to open.
enum class PrivacyPane { AllFiles = 0, Accessibility = 1, ScreenCapture = 2, Automation = 3, Microphone = 4 };

// Linux has no per-application file-access grant, so the answer is always true. Any thread.
bool hasFullDiskAccess();

// The desktop settings program (with its arguments) that stands for `pane`, found on PATH:
// the sound settings for the microphone; nothing for panes Linux has no counterpart for, or
// when no known settings program is installed.
std::optional<QStringList> settingsCommand(PrivacyPane pane);

// Starts the program of settingsCommand(), detached; true when one was started.
bool openPrivacySettings(PrivacyPane pane);

} // namespace kestrune::PermissionProbes
