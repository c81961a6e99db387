#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The Tools pane: one switch per built-in tool, stored at once under its `tool_…` key.
// Turning off File Write or Shell Command waits for a confirmation; turning anything on, or
// any other switch off, stores at once. Main thread.
class ToolsSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // [{key, toolName, title, caption, warns}] in the pane's order.
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    Q_PROPERTY(bool confirmationShown READ confirmationShown NOTIFY pendingChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY pendingChanged)
    Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY pendingChanged)
    // At YOLO the agent is offered every tool whatever the switches say.
    Q_PROPERTY(bool allToolsOffered READ allToolsOffered NOTIFY allToolsOfferedChanged)

public:
    explicit ToolsSettingsViewModel(QObject *parent = nullptr);

    QVariantList tools() const;
    bool confirmationShown() const { return !m_pending.isEmpty(); }
    // "file_write", "shell" or empty.
    QString pendingTool() const { return m_pending; }
    QString confirmTitle() const;
    QString confirmMessage() const;
    bool allToolsOffered() const;

    // The switch's value: a missing key reads on.
    Q_INVOKABLE bool isEnabled(const QString &key) const;
    // What the user asked of a switch.
    Q_INVOKABLE void setToolEnabled(const QString &key, bool enabled);
    Q_INVOKABLE void confirmDisable();
    Q_INVOKABLE void cancelDisable();
    Q_INVOKABLE void appeared() { }
    Q_INVOKABLE void disappeared() { }

Q_SIGNALS:
    void pendingChanged();
    void allToolsOfferedChanged();

private:
    void setPending(const QString &tool);

    QString m_pending;
    bool m_allOffered = false;
};

} // namespace kestrune
