#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace kestrune {

// The Permissions pane: the agent's autonomy level, stored under `autonomyLevel`, with an alert
// before Full Auto and YOLO are stored; and the desktop permissions the agent may need. The
// pane shows the level the agent applies: Ask Always while nothing is stored (and writes
// nothing), Smart for a stored value outside 0 to 3. Main thread.
class PermissionsSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList levelTitles READ levelTitles CONSTANT)
    // 0 Ask Always, 1 Smart, 2 Full Auto, 3 YOLO: the stored level, never a pending one.
    Q_PROPERTY(int selectedLevel READ selectedLevel NOTIFY levelChanged)
    Q_PROPERTY(QString levelDescription READ levelDescription NOTIFY levelChanged)
    Q_PROPERTY(bool showFullAutoBanner READ showFullAutoBanner NOTIFY levelChanged)
    Q_PROPERTY(bool showYoloBanner READ showYoloBanner NOTIFY levelChanged)
    Q_PROPERTY(bool alertShown READ alertShown NOTIFY pendingChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY pendingChanged)
    Q_PROPERTY(QString alertConfirmText READ alertConfirmText NOTIFY pendingChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY pendingChanged)
    // [{label, description, granted, detail, pane, canOpen}] in the pane's order.
    Q_PROPERTY(QVariantList permissions READ permissions CONSTANT)

public:
    static constexpr int noLevel = -1;

    explicit PermissionsSettingsViewModel(QObject *parent = nullptr);

    // Replaces what "Open Settings" starts (tests).
    void setPrivacyOpener(std::function<void(int pane)> opener) { m_opener = std::move(opener); }

    QStringList levelTitles() const;
    int selectedLevel() const;
    QString levelDescription() const;
    bool showFullAutoBanner() const { return selectedLevel() == 2; }
    bool showYoloBanner() const { return selectedLevel() == 3; }
    int pendingLevel() const { return m_pending; }
    bool alertShown() const { return m_pending != noLevel; }
    QString alertTitle() const;
    QString alertConfirmText() const;
    QString alertMessage() const;
    QVariantList permissions() const;

    static QString description(int level);

    // The user picked a segment: Ask Always and Smart are stored at once, Full Auto and YOLO
    // wait for confirm().
    Q_INVOKABLE void pick(int level);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void openPrivacySettings(int pane);
    Q_INVOKABLE void appeared() { }
    Q_INVOKABLE void disappeared() { cancel(); }

Q_SIGNALS:
    void levelChanged();
    void pendingChanged();

private:
    void setPending(int level);

    int m_pending = noLevel;
    std::function<void(int)> m_opener;
};

} // namespace kestrune
