#pragma once

#include <QString>
#include <optional>

namespace kestrune {

// Watches the application's own health and repairs what it can.
class SelfHealEngine {
public:
    // The health section of the latest check, kept for the whole process; nothing before the
    // first check. Safe from any thread.
    static std::optional<QString> lastHealthPromptSection();
    // Replaces the kept section; the engine calls it at the end of every check.
    static void setLastHealthPromptSection(std::optional<QString> section);
};

} // namespace kestrune
