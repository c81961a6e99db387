/*
 * Keeps a cached copy of one stored setting in step with the store. A changed key or default, a
 * write, a reset and the store's own change signal all lead to reload(), which reads the key again
 * and emits valueChanged() when the value, its type or its stored state differs.
 */
#include "settings/BoundSetting.h"

#include "core/UserSettings.h"

namespace kestrune {

BoundSetting::BoundSetting(QObject *parent)
    : QObject(parent)
{
    // Queued when the write happened on another thread, so `value` only changes on ours.
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == m_key)
            reload();
    });
}

BoundSetting::BoundSetting(QString key, QVariant defaultValue, QObject *parent)
    : BoundSetting(parent)
{
    // Fields are set directly, so construction reads once and emits neither keyChanged() nor
    // defaultValueChanged().
    m_key = std::move(key);
    m_default = std::move(defaultValue);
    reload();
}

void BoundSetting::setKey(const QString &key)
{
    if (key == m_key)
        return;
    m_key = key;
    Q_EMIT keyChanged();
    reload();
}

void BoundSetting::setDefaultValue(const QVariant &value)
{
    // The type counts too: 1 and 1.0 compare equal as variants, yet they send read() down
    // different branches.
    if (value == m_default && value.typeId() == m_default.typeId())
        return;
    m_default = value;
    Q_EMIT defaultValueChanged();
    reload();
}

void BoundSetting::setValue(const QVariant &value)
{
    if (m_key.isEmpty())
        return;
    QVariant typed = value;
    // Stored data keeps the default's type: the text "12" written over an integer default is
    // stored as the number 12.
    if (m_default.isValid() && typed.typeId() != m_default.typeId())
        typed.convert(m_default.metaType());
    // The store announces the write; reload() follows it.
    UserSettings::instance().setValue(m_key, typed);
    // If the change signal has already caused a reload, this one finds no difference and stays
    // silent.
    reload();
}

void BoundSetting::reset()
{
    if (!m_key.isEmpty())
        UserSettings::instance().remove(m_key);
    reload();
}

QVariant BoundSetting::read(const QString &key, const QVariant &fallback)
{
    const UserSettings &settings = UserSettings::instance();
    switch (fallback.typeId()) {
    case QMetaType::Bool:
        return settings.boolean(key, fallback.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
        return int(settings.integer(key, fallback.toInt()));
    case QMetaType::LongLong:
    case QMetaType::Long:
        return settings.integer(key, fallback.toLongLong());
    case QMetaType::Double:
        return settings.value(key, fallback).toDouble();
    case QMetaType::QString:
        return settings.string(key, fallback.toString());
    default:
        return settings.value(key, fallback);
    }
}

void BoundSetting::reload()
{
    const bool stored = !m_key.isEmpty() && UserSettings::instance().contains(m_key);
    // An empty key never reaches the store; the value is then the default and counts as not
    // stored.
    const QVariant value = m_key.isEmpty() ? m_default : read(m_key, m_default);
    if (value == m_value && value.typeId() == m_value.typeId() && stored == m_stored)
        return;
    m_value = value;
    m_stored = stored;
    Q_EMIT valueChanged();
}

} // namespace kestrune
