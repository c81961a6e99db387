#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The editor of the plain memory file memory.md. load() reads it (strict UTF-8; anything
// unreadable shows the empty-memory text); every user edit marks the text dirty until the
// sheet closes, even an edit back to what was loaded. Closing with unsaved edits asks first.
// A failed save keeps the sheet open with its reason, so no edit is lost. Main thread.
class MemoryEditorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(bool isDirty READ isDirty NOTIFY isDirtyChanged)
    Q_PROPERTY(bool showUnsavedAlert READ showUnsavedAlert NOTIFY showUnsavedAlertChanged)
    Q_PROPERTY(QString filePath READ filePath CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    // Over memory.md in the application-support folder.
    explicit MemoryEditorViewModel(QObject *parent = nullptr);
    explicit MemoryEditorViewModel(QString filePath, QObject *parent = nullptr);

    QString content() const { return m_content; }
    bool isDirty() const { return m_isDirty; }
    bool showUnsavedAlert() const { return m_showUnsavedAlert; }
    QString filePath() const { return m_filePath; }
    QString errorText() const { return m_errorText; }

    // The file's text, or the empty-memory text; not an edit. Emits loaded().
    Q_INVOKABLE void load();
    // The editor's text after a change by the user; the same text as now is no change.
    Q_INVOKABLE void edit(const QString &text);
    // Writes the text exactly, atomically; false with errorText on failure.
    Q_INVOKABLE bool save();
    // Save, then close when the write worked.
    Q_INVOKABLE void saveAndClose();
    // Done and Escape: closes, or asks first when there are unsaved edits.
    Q_INVOKABLE void requestClose();
    // The alert's Discard: closes without writing.
    Q_INVOKABLE void discard();
    // The alert's Cancel: back to the editor, edits in place.
    Q_INVOKABLE void cancelAlert();

    static QString defaultMemoryText();

Q_SIGNALS:
    void contentChanged();
    void isDirtyChanged();
    void showUnsavedAlertChanged();
    void errorTextChanged();
    // New text for the editor to show. The editor may store line breaks its own way, so it
    // takes this text without reporting it back as an edit.
    void loaded();
    // The sheet should close now.
    void closeRequested();

private:
    void setShowUnsavedAlert(bool show);
    void setErrorText(const QString &text);

    QString m_filePath;
    QString m_content;
    bool m_isDirty = false;
    bool m_showUnsavedAlert = false;
    QString m_errorText;
};

} // namespace kestrune
