/*
 * Keeps one server address in step between an editable field and the settings. reload() fills the
 * field, save() checks it and stores it or sets the error, and saveIfEdited() calls save() only
 * for a real difference. A successful save also sets a mark that a detached coroutine takes away
 * after savedMarkMs.
 */
#include "settings/LocalServerSection.h"

#include "core/Delay.h"
#include "core/UserSettings.h"
#include "providers/ProviderRegistry.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace kestrune {

LocalServerSection::LocalServerSection(QString header, QString settingsKey, QString defaultAddress, QObject *parent)
    : QObject(parent)
    , m_header(std::move(header))
    , m_settingsKey(std::move(settingsKey))
    , m_defaultAddress(std::move(defaultAddress))
{
    reload();
}

LocalServerSection::~LocalServerSection()
{
    m_lifetime.cancel();
}

void LocalServerSection::setAddress(const QString &address)
{
    if (address == m_address)
        return;
    m_address = address;
    Q_EMIT addressChanged();
}

void LocalServerSection::reload()
{
    setAddress(UserSettings::instance().optionalString(m_settingsKey).value_or(m_defaultAddress));
}

void LocalServerSection::saveIfEdited()
{
    const QString stored = UserSettings::instance().optionalString(m_settingsKey).value_or(m_defaultAddress);
    // Only the field is trimmed for the comparison, so a stray space around the stored address
    // causes no save.
    if (m_address.trimmed() != stored)
        save();
}

void LocalServerSection::save()
{
    const QString trimmed = m_address.trimmed();
    // Done before the check, so a refused address is shown trimmed too.
    setAddress(trimmed);
    // The registry reads an empty address as its default: refusing it keeps the stored one.
    if (trimmed.isEmpty() || !ProviderRegistry::validatedBaseURL(trimmed, m_defaultAddress)) {
        m_errorText = QStringLiteral("Please enter a valid URL (e.g. %1)").arg(m_defaultAddress);
        Q_EMIT stateChanged();
        return;
    }
    UserSettings::instance().setValue(m_settingsKey, trimmed);
    m_errorText.clear();
    m_saved = true;
    Q_EMIT stateChanged();
    // Each save clears its own mark; a second save within the time does not extend the first.
    [](QPointer<LocalServerSection> section, CancellationToken lifetime) -> QCoro::Task<> {
        // The section and the token are parameters because those live in the coroutine's frame;
        // captures would go with the temporary lambda at the first suspension.
        auto wait = Delay::sleep(std::chrono::milliseconds(savedMarkMs), lifetime);
        if (!co_await std::move(wait))
            co_return;
        // With saves at 0 and 1500 ms, the first wait clears the mark at 2000 ms and the second
        // finds it cleared at 3500 ms and signals nothing.
        if (section && section->m_saved) {
            section->m_saved = false;
            Q_EMIT section->stateChanged();
        }
    }(QPointer<LocalServerSection>(this), m_lifetime);
}

} // namespace kestrune
