/*
 * Holds the current tip and decides whether its banner shows and when it dismisses itself. isShown
 * combines the hints setting, an earlier dismissal and the tip's id; update compares that with
 * m_lastShown, runs the timer and signals a change. The timer ends in the same dismiss that
 * callers use, and setting another tip does not undo a dismissal.
 */
#include "chat/TipBannerController.h"

#include "core/UserSettings.h"

namespace kestrune {

TipBannerController::TipBannerController(QObject *parent)
    : QObject(parent)
    , m_hintsEnabled(UserSettings::instance().boolean(hintsEnabledKey, true))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(std::chrono::seconds(10));
    connect(&m_timer, &QTimer::timeout, this, &TipBannerController::dismiss);
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key != hintsEnabledKey)
            return;
        m_hintsEnabled = UserSettings::instance().boolean(hintsEnabledKey, true);
        update();
    });
    m_lastShown = isShown();
}

void TipBannerController::pickTip(bool hasAPIKey, qint64 sessionCount)
{
    setTip(TipGenerator::nextTip(hasAPIKey, sessionCount));
}

void TipBannerController::setTip(const TipGenerator::Tip &tip)
{
    if (tip == m_tip)
        return;
    m_tip = tip;
    Q_EMIT tipChanged();
}

void TipBannerController::showTip(const QVariantMap &tip)
{
    TipGenerator::Tip picked;
    picked.id = tip.value(QStringLiteral("id")).toString();
    picked.icon = tip.value(QStringLiteral("icon")).toString();
    picked.text = tip.value(QStringLiteral("text")).toString();
    // The category is not read from the map, so it is kept only when the id is that of the current
    // tip.
    if (picked.id == m_tip.id)
        picked.category = m_tip.category;
    setTip(picked);
}

bool TipBannerController::isShown() const
{
    return m_hintsEnabled && !m_hasDismissed && !m_tip.id.isEmpty();
}

void TipBannerController::setOnScreen(bool onScreen)
{
    if (onScreen == m_onScreen)
        return;
    m_onScreen = onScreen;
    Q_EMIT onScreenChanged();
    update();
}

void TipBannerController::setAutoDismissInterval(std::chrono::milliseconds interval)
{
    m_timer.setInterval(interval);
}

void TipBannerController::dismiss()
{
    // Only a banner that shows can be dismissed, and only once.
    if (!isShown())
        return;
    // Set before update, so that isShown turns false, the timer stops and shownChanged goes out
    // ahead of dismissed.
    m_hasDismissed = true;
    update();
    TipGenerator::dismiss(m_tip.id);
    Q_EMIT dismissed();
}

void TipBannerController::update()
{
    const bool shown = isShown();
    // The automatic dismissal counts only time the banner is really on screen.
    if (shown && m_onScreen) {
        // A running timer is left alone, so repeated updates do not prolong the wait.
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        // Leaving the screen discards the elapsed time; the full interval starts again on return.
        m_timer.stop();
    }
    if (shown != m_lastShown) {
        m_lastShown = shown;
        Q_EMIT shownChanged();
    }
}

} // namespace kestrune
