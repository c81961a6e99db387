#pragma once

#include "core/SettingsKeys.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kestrune {

// A task the agent had to leave because only the user can unblock it. It lives in the settings
// under `pendingHumanAction` as UTF-8 JSON bytes; the system prompt offers it in every
// conversation until the user dismisses it, which removes the setting. Nothing here writes it.
struct PendingHumanAction {
    QString taskDescription;
    QStringList completedSteps;
    QString blockerDescription;
    QStringList remainingSteps;
    QUuid sessionId;
    QDateTime savedAt;

    static constexpr const char *settingsKey = SettingsKeys::pendingHumanAction.data();

    // The stored record, or none when the setting is missing, is not data or does not decode;
    // a record that does not decode is logged and left in place.
    static std::optional<PendingHumanAction> load();
    // Decodes the stored JSON form; throws KestruneError describing what does not fit.
    static PendingHumanAction decode(const QByteArray &json);

    // The section of the system prompt about this task.
    QString promptSection() const;

    bool operator==(const PendingHumanAction &) const = default;
};

} // namespace kestrune
