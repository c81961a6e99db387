#pragma once

#include "core/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrune {

// What one key section of the Model pane shows and says.
struct ApiKeySectionTexts {
    QString account; // keyring account, e.g. "groq_api_key"
    QString serviceName; // "Groq", in the removal question
    QString header;
    QString placeholder;
    QString tooltip;
    QString linkText;
    QUrl linkUrl;
    QString note; // under the link; empty for most sections
};

// One API key of the Model pane. The key itself lives only in the keyring: the section knows
// whether one is stored and, for a long key, its last four characters. The field holds only
// text the user typed and has not saved; Save moves it into the keyring and clears it. Every
// keyring call runs on the thread pool, so an unlock prompt never freezes the window.
class ApiKeySection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ProvidersSettingsViewModel")
    Q_PROPERTY(QString account READ account CONSTANT)
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString tooltip READ tooltip CONSTANT)
    Q_PROPERTY(QString linkText READ linkText CONSTANT)
    Q_PROPERTY(QUrl linkUrl READ linkUrl CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString removeQuestion READ removeQuestion CONSTANT)
    Q_PROPERTY(QString keyText READ keyText WRITE setKeyText NOTIFY stateChanged)
    Q_PROPERTY(bool revealed READ revealed WRITE setRevealed NOTIFY stateChanged)
    Q_PROPERTY(bool hasStoredKey READ hasStoredKey NOTIFY stateChanged)
    Q_PROPERTY(bool saved READ saved NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY stateChanged)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY stateChanged)
    Q_PROPERTY(bool statusPositive READ statusPositive NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)

public:
    explicit ApiKeySection(ApiKeySectionTexts texts, QObject *parent = nullptr);
    ~ApiKeySection() override;

    QString account() const { return m_texts.account; }
    QString header() const { return m_texts.header; }
    QString placeholder() const { return m_texts.placeholder; }
    QString tooltip() const { return m_texts.tooltip; }
    QString linkText() const { return m_texts.linkText; }
    QUrl linkUrl() const { return m_texts.linkUrl; }
    QString note() const { return m_texts.note; }
    QString removeQuestion() const;

    QString keyText() const { return m_keyText; }
    void setKeyText(const QString &text);
    bool revealed() const { return m_revealed; }
    void setRevealed(bool revealed);
    bool hasStoredKey() const { return m_hasStoredKey; }
    // The stored key's last four characters; empty for a short key or none.
    QString storedEnding() const { return m_storedEnding; }
    bool saved() const { return m_saved; }
    bool busy() const { return m_busy; }
    bool canSave() const;
    bool canRemove() const { return m_hasStoredKey && !m_busy; }
    bool canCopy() const { return !m_keyText.isEmpty(); }
    QString statusText() const;
    QString statusIcon() const;
    bool statusPositive() const { return m_saved || (m_keyText.isEmpty() && m_hasStoredKey); }
    QString errorText() const { return m_errorText; }

    // Trims the typed key, refuses inner blanks or control characters, and stores it.
    Q_INVOKABLE void save();
    // Deletes the stored key and its legacy plain copy, then checks that it is gone. The view
    // asks the user first.
    Q_INVOKABLE void remove();
    // Puts the typed, unsaved key on the clipboard, marked as a secret and cleared after 30 s.
    Q_INVOKABLE void copyKey();

    QCoro::Task<> saveNow();
    QCoro::Task<> removeNow();

    // Reports what the keyring holds, as read off the main thread.
    void setStoredKey(bool stored, const QString &ending);
    // Counts this section's finished saves and removals: a reading started before one of them
    // is out of date.
    int writeCount() const { return m_writeCount; }
    // The pane went away: typed text is not kept.
    void dropTypedText();

    // A key's visible ending: its last four characters, none for a key under 16.
    static QString endingOf(const QString &key);
    // The text Save stores: trimmed; nothing when it has inner blanks or control characters.
    static std::optional<QString> cleanedKey(const QString &typed);

    static constexpr int savedMarkMs = 2000;
    static constexpr int clipboardLifetimeMs = 30000;

Q_SIGNALS:
    void stateChanged();
    // A save or removal ended (successfully or not): the selected provider's key status may
    // have changed.
    void keyringWritten();

private:
    void showSavedMark();
    void setBusy(bool busy);

    ApiKeySectionTexts m_texts;
    QString m_keyText;
    bool m_revealed = false;
    bool m_hasStoredKey = false;
    QString m_storedEnding;
    bool m_saved = false;
    bool m_busy = false;
    int m_writeCount = 0;
    QString m_errorText;
    // Cancelled when the section goes: its "Saved" mark's wait ends with it.
    CancellationToken m_lifetime;
};

} // namespace kestrune
