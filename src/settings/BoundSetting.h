#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// One user setting bound to a control: `value` is the stored value, or `defaultValue` while
// the key holds nothing (never written back), read as the default's type (Boolean, integer or
// text). Writing `value` stores it at once through UserSettings; a change of the key from
// anywhere, any thread included, updates `value`.
//
//   BoundSetting { id: hints; key: "hintsEnabled"; defaultValue: true }
//   Switch { checked: hints.value; onToggled: hints.value = checked }
class BoundSetting : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(QVariant defaultValue READ defaultValue WRITE setDefaultValue NOTIFY defaultValueChanged)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
    // Whether the key holds a value at all.
    Q_PROPERTY(bool stored READ isStored NOTIFY valueChanged)

public:
    explicit BoundSetting(QObject *parent = nullptr);
    BoundSetting(QString key, QVariant defaultValue, QObject *parent = nullptr);

    QString key() const { return m_key; }
    void setKey(const QString &key);
    QVariant defaultValue() const { return m_default; }
    void setDefaultValue(const QVariant &value);
    QVariant value() const { return m_value; }
    void setValue(const QVariant &value);
    bool isStored() const { return m_stored; }

    // Removes the key: `value` falls back to the default.
    Q_INVOKABLE void reset();

    // The stored value of `key` read as the type of `fallback`, or `fallback` when missing.
    static QVariant read(const QString &key, const QVariant &fallback);

Q_SIGNALS:
    void keyChanged();
    void defaultValueChanged();
    void valueChanged();

private:
    void reload();

    QString m_key;
    QVariant m_default;
    QVariant m_value;
    bool m_stored = false;
};

} // namespace kestrune
