#pragma once

#include "chat/TipGenerator.h"
#include "core/SettingsKeys.h"

#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The state behind a tip banner: shown while hints are on and it has not been dismissed; the
// close button and the automatic dismissal after ten seconds on screen record the tip once.
// The timer runs only while the banner is on screen, so a banner that leaves early records
// nothing.
class TipBannerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString tipId READ tipId NOTIFY tipChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY tipChanged)
    Q_PROPERTY(QString text READ text NOTIFY tipChanged)
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged)
    Q_PROPERTY(bool onScreen READ isOnScreen WRITE setOnScreen NOTIFY onScreenChanged)
public:
    explicit TipBannerController(QObject *parent = nullptr);

    // Picks the tip for a situation (what the empty state and the menu-bar window call).
    Q_INVOKABLE void pickTip(bool hasAPIKey, qint64 sessionCount);
    void setTip(const TipGenerator::Tip &tip);
    // A tip picked elsewhere ({id, icon, text}, as ChatEmptyState.currentTip gives it).
    Q_INVOKABLE void showTip(const QVariantMap &tip);
    const TipGenerator::Tip &tip() const { return m_tip; }

    QString tipId() const { return m_tip.id; }
    QString icon() const { return m_tip.icon; }
    QString text() const { return m_tip.text; }
    bool isShown() const;
    bool isOnScreen() const { return m_onScreen; }
    void setOnScreen(bool onScreen);

    Q_INVOKABLE void dismiss();

    void setAutoDismissInterval(std::chrono::milliseconds interval);
    bool isAutoDismissPending() const { return m_timer.isActive(); }

    static inline const QString hintsEnabledKey = QString(SettingsKeys::hintsEnabled);

Q_SIGNALS:
    void tipChanged();
    void shownChanged();
    void onScreenChanged();
    void dismissed();

private:
    void update();

    TipGenerator::Tip m_tip;
    bool m_hintsEnabled = true;
    bool m_hasDismissed = false;
    bool m_onScreen = false;
    bool m_lastShown = false;
    QTimer m_timer;
};

} // namespace kestrune
