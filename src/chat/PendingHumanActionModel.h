#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The task an earlier run left for the user, as the pending-task banner shows it. Every window
// has its own model; all follow the one stored setting, so a dismissal anywhere hides every
// banner. A stored value that does not decode shows nothing.
class PendingHumanActionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool present READ isPresent NOTIFY changed)
    Q_PROPERTY(QString blockerDescription READ blockerDescription NOTIFY changed)
public:
    explicit PendingHumanActionModel(QObject *parent = nullptr);

    bool isPresent() const { return m_present; }
    QString blockerDescription() const { return m_blocker; }

    // Reads the setting again (the window calls it when it becomes active).
    Q_INVOKABLE void reload();
    // Removes the stored task; nothing happens when it is already gone.
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();

private:
    bool m_present = false;
    QString m_blocker;
};

} // namespace kestrune
