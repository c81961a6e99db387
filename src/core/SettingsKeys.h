#pragma once

#include <QLatin1String>

// Every key of the user-defaults store, named once, with the value its readers use while the
// key holds nothing. Integer settings whose default is not 0 read a stored 0 as "not set".
namespace kestrune::SettingsKeys {

// Model selection.
inline constexpr QLatin1String selectedProvider {"selectedProvider"}; // missing: "anthropic"
inline constexpr QLatin1String selectedModel {"selectedModel"}; // missing: "claude-sonnet-4-6"
inline constexpr QLatin1String defaultProvider {"anthropic"};
inline constexpr QLatin1String defaultModel {"claude-sonnet-4-6"};

// Autonomy: missing reads 1 (Smart) in the Permissions pane, 0 (Ask Always) everywhere else.
inline constexpr QLatin1String autonomyLevel {"autonomyLevel"};
inline constexpr int autonomyLevelPaneDefault = 1;
inline constexpr QLatin1String agentPlanningEnabled {"agentPlanningEnabled"}; // missing: false

// Tool switches: missing leaves the tool on.
inline constexpr QLatin1String toolFileRead {"tool_file_read"};
inline constexpr QLatin1String toolFileWrite {"tool_file_write"};
inline constexpr QLatin1String toolShell {"tool_shell"};
inline constexpr QLatin1String toolFileSearch {"tool_file_search"};
inline constexpr QLatin1String toolGrep {"tool_grep"};
inline constexpr QLatin1String toolWebSearch {"tool_web_search"};
inline constexpr QLatin1String toolWebFetch {"tool_web_fetch"};
inline constexpr QLatin1String toolBrowser {"tool_browser"};
inline constexpr QLatin1String toolMemoryWrite {"tool_memory_write"};
inline constexpr QLatin1String toolScheduledTask {"tool_scheduled_task"};
inline constexpr QLatin1String toolAgent {"tool_agent"};

// Scheduling: a stored 0 (or nothing) reads as the default.
inline constexpr QLatin1String heartbeatIntervalMinutes {"heartbeatIntervalMinutes"};
inline constexpr int heartbeatIntervalDefault = 30;
inline constexpr QLatin1String activeHoursStart {"activeHoursStart"};
inline constexpr int activeHoursStartDefault = 7;
inline constexpr QLatin1String activeHoursEnd {"activeHoursEnd"};
inline constexpr int activeHoursEndDefault = 23;

// Local model servers: missing reads as the registry's default address.
inline constexpr QLatin1String ollamaURL {"ollamaURL"};
inline constexpr QLatin1String zunfaURL {"zunfaURL"};

// Browser daemon.
inline constexpr QLatin1String browserAutoStart {"browserAutoStart"}; // missing: true
inline constexpr QLatin1String browserProjectDir {"browserProjectDir"}; // missing: ~/apps/Browser

// Windows, hints and tips.
inline constexpr QLatin1String chatWindowPinned {"chatWindowPinned"}; // missing: false
inline constexpr QLatin1String hintsEnabled {"hintsEnabled"}; // missing: true
inline constexpr QLatin1String tooltipsEnabled {"tooltipsEnabled"}; // missing: true
inline constexpr QLatin1String dismissedTipIds {"dismissedTipIds"}; // missing: empty list
inline constexpr QLatin1String activityWindowFrame {"activityWindowFrame"};
inline constexpr QLatin1String scheduledTasksWindowFrame {"scheduledTasksWindowFrame"};
inline constexpr QLatin1String diagnosticCentreWindowFrame {"diagnosticCentreWindowFrame"};

// First run and the tour.
inline constexpr QLatin1String onboardingComplete {"onboardingComplete"}; // missing: false
inline constexpr QLatin1String onboardingCurrentStep {"onboardingCurrentStep"}; // missing: 0
inline constexpr QLatin1String tutorialCompleted {"tutorialCompleted"}; // missing: false
inline constexpr QLatin1String tutorialCurrentStep {"tutorialCurrentStep"}; // missing: 0

// Agent context.
inline constexpr QLatin1String grantedFolderPaths {"grantedFolderPaths"}; // missing: empty list
inline constexpr QLatin1String agentInstructionsProjectDir {"agentInstructionsProjectDir"};
inline constexpr QLatin1String pendingHumanAction {"pendingHumanAction"}; // JSON text; missing: none
inline constexpr QLatin1String playbookContentVersion {"playbookContentVersion"}; // missing: 0

// Plain copies of API keys, moved into the keyring on first read: prefix + account.
inline constexpr QLatin1String legacySecretPrefix {"kestrune.secure."};

} // namespace kestrune::SettingsKeys
