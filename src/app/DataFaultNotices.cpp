/*
 * Turns data faults into notices handed to the callback given at construction. Settings faults
 * come by signal from the shared UserSettings or from the launch check, and both routes share one
 * flag, so whichever is first silences the other. Database and memory faults are passed in by the
 * caller.
 */
#include "app/DataFaultNotices.h"

#include "core/UserSettings.h"

namespace kestrune {

DataFaultNotices::DataFaultNotices(QString databaseWarning, Notify notify, QObject *parent)
    : QObject(parent)
    , m_databaseWarning(std::move(databaseWarning))
    , m_notify(std::move(notify))
{
    UserSettings &settings = UserSettings::instance();
    connect(&settings, &UserSettings::writeFailed, this, [this](const QString &, const QString &message) {
        // A switch flipped five times on a full disk is one fault to the user.
        if (m_settingsNoticeShown)
            return;
        m_settingsNoticeShown = true;
        m_notify(settingsSummary(), message);
    });
    // Two failures in a row give one notice; a failure, a recovery and another failure give two.
    connect(&settings, &UserSettings::writeRecovered, this, [this] { m_settingsNoticeShown = false; });
}

void DataFaultNotices::announceLaunch()
{
    if (!m_databaseWarning.isEmpty())
        m_notify(databaseSummary(), m_databaseWarning);
    if (const QString refusal = UserSettings::storeRefusal(); !refusal.isEmpty()) {
        // The writes that follow are refused for the same reason: one notice says it.
        m_settingsNoticeShown = true;
        m_notify(settingsSummary(), refusal);
    }
}

void DataFaultNotices::announceLegacyMemory(const QString &problem)
{
    m_notify(memorySummary(), problem);
}

void DataFaultNotices::announceDamage(const QString &warning)
{
    // Nothing clears this flag, so a later warning is dropped even when its text differs from the
    // first.
    if (m_damageNoticeShown)
        return;
    m_damageNoticeShown = true;
    m_notify(databaseSummary(), warning);
}

QString DataFaultNotices::databaseSummary()
{
    return QStringLiteral("Kestrune — Database");
}

QString DataFaultNotices::memorySummary()
{
    return QStringLiteral("Kestrune — Memory not moved");
}

QString DataFaultNotices::settingsSummary()
{
    return QStringLiteral("Kestrune — Settings not saved");
}

} // namespace kestrune
