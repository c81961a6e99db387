/*
 * Holds the text of one memory file between reading and writing it, and decides whether the sheet
 * may close. load() sets the text and clears the dirty mark, edit() sets the mark, and
 * requestClose() either emits closeRequested() or raises the alert. The alert is then answered by
 * saveAndClose(), discard() or cancelAlert().
 */
#include "settings/MemoryEditorViewModel.h"
#include "core/AtomicReplaceFile.h"

#include "persistence/MemoryStore.h"

#include <QFile>

namespace kestrune {

MemoryEditorViewModel::MemoryEditorViewModel(QObject *parent)
    : MemoryEditorViewModel(MemoryStore::legacyFilePath(), parent)
{
}

MemoryEditorViewModel::MemoryEditorViewModel(QString filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{
}

QString MemoryEditorViewModel::defaultMemoryText()
{
    return MemoryStore::legacyPlaceholderText();
}

void MemoryEditorViewModel::load()
{
    const MemoryStore::LegacyFile file = MemoryStore::readLegacyFile(m_filePath);
    // A missing file and one that could not be read both end in the placeholder; the error text
    // below tells them apart.
    m_content = file.text.value_or(defaultMemoryText());
    Q_EMIT contentChanged();
    if (m_isDirty) {
        m_isDirty = false;
        Q_EMIT isDirtyChanged();
    }
    setShowUnsavedAlert(false);
    // The empty-memory text shown is not what the file holds: saving would replace it.
    setErrorText(file.exists && !file.text ? file.notRead() + QStringLiteral(". Saving replaces it with the text here.")
                                           : QString());
    Q_EMIT loaded();
}

void MemoryEditorViewModel::edit(const QString &text)
{
    // Text the editor merely hands back unchanged does not mark the file dirty.
    if (text == m_content)
        return;
    m_content = text;
    Q_EMIT contentChanged();
    if (!m_isDirty) {
        m_isDirty = true;
        Q_EMIT isDirtyChanged();
    }
}

bool MemoryEditorViewModel::save()
{
    QString error;
    // Success leaves m_isDirty as it is, so requestClose() after a plain save() of edited text
    // still asks; saveAndClose() avoids that by emitting closeRequested() itself.
    if (AtomicReplaceFile::writeWhole(m_filePath, m_content.toUtf8(), &error)) {
        setErrorText({});
        return true;
    }
    setErrorText(QStringLiteral("Could not save memory.md: %1").arg(error));
    return false;
}

void MemoryEditorViewModel::saveAndClose()
{
    // The alert goes first, so after a failed write the user is back in the editor with the error
    // text.
    setShowUnsavedAlert(false);
    if (save())
        Q_EMIT closeRequested();
}

void MemoryEditorViewModel::requestClose()
{
    if (m_isDirty) {
        setShowUnsavedAlert(true);
        return;
    }
    Q_EMIT closeRequested();
}

void MemoryEditorViewModel::discard()
{
    // The edited text and its dirty mark stay in the object until the next load() replaces them.
    setShowUnsavedAlert(false);
    Q_EMIT closeRequested();
}

void MemoryEditorViewModel::cancelAlert()
{
    setShowUnsavedAlert(false);
}

void MemoryEditorViewModel::setShowUnsavedAlert(bool show)
{
    if (m_showUnsavedAlert == show)
        return;
    m_showUnsavedAlert = show;
    Q_EMIT showUnsavedAlertChanged();
}

void MemoryEditorViewModel::setErrorText(const QString &text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

} // namespace kestrune
