#pragma once

#include "automation/CronSchedule.h"
#include "core/SettingsKeys.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>
#include <optional>

namespace kestrune {

// A prompt that the agent runs unattended on a schedule: one row of `scheduled_tasks`.
struct ScheduledTask {
    QUuid id = QUuid::createUuid();
    QString name;
    QString prompt;
    QString cronExpression; // as entered, untrimmed
    bool enabled = true;
    std::optional<QDateTime> lastRunAt;
    std::optional<QDateTime> nextRunAt; // absent: never due
    QDateTime createdAt;

    static constexpr auto heartbeatExpression = "@heartbeat";
    static constexpr const char *heartbeatIntervalKey = SettingsKeys::heartbeatIntervalMinutes.data();
    static constexpr auto tableName = "scheduled_tasks";

    bool isHeartbeat() const { return cronExpression == QLatin1String(heartbeatExpression); }

    // The next instant after `after` at which `expression` fires, within 366 days, in the
    // process's local zone; nothing for an invalid or never-firing schedule. `@heartbeat` is
    // `after` plus the heartbeat interval, seconds kept.
    static std::optional<QDateTime> nextRunDate(const QDateTime &after, const QString &expression);
    // Whether `expression` runs at a pace rather than at fixed times of the day: the heartbeat's
    // interval, or a schedule whose minute or hour field starts with `*` (as cron tells them).
    static bool keepsItsPace(const QString &expression);
    // Whether `value` is one of the values `field` lists; malformed text lists none.
    static bool matchesCronField(QStringView field, int value, CronField which);

    QString scheduleDescription() const { return scheduleDescription(cronExpression); }
    static QString scheduleDescription(const QString &expression);
    // A short description of a five-field expression, when it has one.
    static std::optional<QString> describeCron(const QString &expression);
    // 12-hour clock, independent of the locale: 0:05 → "12:05 AM", 23:00 → "11:00 PM".
    static QString formatTime(qint64 hour, qint64 minute);
    // The user's heartbeat interval; missing, zero or negative means 30.
    static qint64 heartbeatIntervalMinutes();

    // JSON with keys named as the fields; instants as seconds since 2001-01-01 UTC, the
    // optional ones left out when absent.
    QJsonObject toJson() const;
    // Throws KestruneError naming the first member that is missing or of the wrong type.
    static ScheduledTask fromJson(const QJsonObject &json);

    // Column names of `scheduled_tasks`, in row order.
    static const QStringList &columns();
    QVariantList encodeRow() const;
    // Columns are taken by name. Throws DatabaseError for an id that is not a UUID text or a
    // creation time that is not a date; an unreadable optional date reads as absent.
    static ScheduledTask decodeRow(const QVariantMap &row);

    bool operator==(const ScheduledTask &) const = default;
};

} // namespace kestrune
