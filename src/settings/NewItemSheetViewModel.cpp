#include "settings/NewItemSheetViewModel.h"

#include <QCollator>
#include <QLocale>

namespace kestrune {

NewItemSheetViewModel::NewItemSheetViewModel(QObject *parent)
    : QObject(parent)
{
}

void NewItemSheetViewModel::setTexts(const QString &title, const QString &namePlaceholder,
    const QString &descriptionPlaceholder, const QString &bodyPlaceholder)
{
    m_title = title;
    m_namePlaceholder = namePlaceholder;
    m_descriptionPlaceholder = descriptionPlaceholder;
    m_bodyPlaceholder = bodyPlaceholder;
    Q_EMIT textsChanged();
}

void NewItemSheetViewModel::reset(const QStringList &existingNames)
{
    m_existingNames = existingNames;
    m_name.clear();
    m_description.clear();
    m_instructions.clear();
    Q_EMIT fieldsChanged();
    if (m_errorMessage) {
        m_errorMessage.reset();
        Q_EMIT errorMessageChanged();
    }
}

void NewItemSheetViewModel::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT fieldsChanged();
}

void NewItemSheetViewModel::setDescription(const QString &description)
{
    if (m_description == description)
        return;
    m_description = description;
    Q_EMIT fieldsChanged();
}

void NewItemSheetViewModel::setInstructions(const QString &instructions)
{
    if (m_instructions == instructions)
        return;
    m_instructions = instructions;
    Q_EMIT fieldsChanged();
}

bool NewItemSheetViewModel::hasLetterOrDigit(const QString &text)
{
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            return true;
    }
    return false;
}

bool NewItemSheetViewModel::isDuplicateName() const
{
    const QString trimmed = m_name.trimmed();
    if (trimmed.isEmpty())
        return false;
    QCollator collator {QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (const QString &existing : m_existingNames) {
        if (collator.compare(trimmed, existing) == 0)
            return true;
    }
    return false;
}

QString NewItemSheetViewModel::nameProblem() const
{
    const QString trimmed = m_name.trimmed();
    if (trimmed.isEmpty() || isDuplicateName())
        return {};
    // Such a name would give a file named only ".md".
    if (!hasLetterOrDigit(trimmed))
        return QLatin1String(noLetterOrDigit);
    if (m_takenFile) {
        if (const std::optional<QString> taken = m_takenFile(trimmed))
            return QStringLiteral("A skill file named %1 already exists.").arg(*taken);
    }
    return {};
}

bool NewItemSheetViewModel::canCreate() const
{
    return !m_name.trimmed().isEmpty() && !isDuplicateName() && nameProblem().isEmpty();
}

void NewItemSheetViewModel::setError(const QString &message)
{
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

bool NewItemSheetViewModel::create()
{
    const QString trimmed = m_name.trimmed();
    if (trimmed.isEmpty()) {
        setError(QLatin1String(nameRequired));
        return false;
    }
    if (!hasLetterOrDigit(trimmed)) {
        setError(QLatin1String(noLetterOrDigit));
        return false;
    }
    if (!m_create || !m_create(trimmed, m_description, m_instructions)) {
        setError(QLatin1String(createFailed));
        return false;
    }
    Q_EMIT finished();
    return true;
}

} // namespace kestrune
