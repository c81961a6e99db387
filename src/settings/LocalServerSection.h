#pragma once

#include "core/CancellationToken.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The address of a local model server (Ollama, Zunfa) in the Model pane. Save trims the field,
// writes the trimmed text back into it and stores it when it is an http or https address with
// a host; otherwise the section shows its error and the stored address stays.
class LocalServerSection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ProvidersSettingsViewModel")
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString defaultAddress READ defaultAddress CONSTANT)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool saved READ saved NOTIFY stateChanged)

public:
    // `settingsKey` holds the address; `defaultAddress` is shown while it holds none.
    LocalServerSection(QString header, QString settingsKey, QString defaultAddress, QObject *parent = nullptr);
    ~LocalServerSection() override;

    QString header() const { return m_header; }
    QString defaultAddress() const { return m_defaultAddress; }
    QString address() const { return m_address; }
    void setAddress(const QString &address);
    QString errorText() const { return m_errorText; }
    bool saved() const { return m_saved; }

    Q_INVOKABLE void save();
    // Saves when the field holds something other than the stored address.
    void saveIfEdited();
    // Fills the field from the settings (or the default), dropping an unsaved edit.
    void reload();

    static constexpr int savedMarkMs = 2000;

Q_SIGNALS:
    void addressChanged();
    void stateChanged();

private:
    QString m_header;
    QString m_settingsKey;
    QString m_defaultAddress;
    QString m_address;
    QString m_errorText;
    bool m_saved = false;
    // Cancelled when the section goes: its "Saved" mark's wait ends with it.
    CancellationToken m_lifetime;
};

} // namespace kestrune
