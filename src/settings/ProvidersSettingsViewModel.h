#pragma once

#include "settings/ApiKeySection.h"
#include "settings/LocalServerSection.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class AppState;

// The Model pane: the provider and model that new requests use (held by AppState, so a choice
// made in a chat window shows here at once), the selected provider's key or server section,
// and the web-search key. Main thread; keyring calls run on the thread pool.
class ProvidersSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList providerNames READ providerNames CONSTANT)
    Q_PROPERTY(int providerIndex READ providerIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString configurationKind READ configurationKind NOTIFY selectionChanged)
    Q_PROPERTY(kestrune::ApiKeySection *keySection READ keySection NOTIFY selectionChanged)
    Q_PROPERTY(kestrune::ApiKeySection *webSearchSection READ webSearchSection CONSTANT)
    Q_PROPERTY(kestrune::LocalServerSection *ollamaSection READ ollamaSection CONSTANT)
    Q_PROPERTY(kestrune::LocalServerSection *zunfaSection READ zunfaSection CONSTANT)
    Q_PROPERTY(QString modelControl READ modelControl NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList modelEntries READ modelEntries NOTIFY selectionChanged)
    Q_PROPERTY(int modelIndex READ modelIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedModelId READ selectedModelId WRITE setSelectedModelId NOTIFY selectionChanged)
    Q_PROPERTY(QString contextCaption READ contextCaption NOTIFY selectionChanged)
    Q_PROPERTY(QString keyringError READ keyringError NOTIFY keyringErrorChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    // Over the application's shared state.
    explicit ProvidersSettingsViewModel(QObject *parent = nullptr);
    explicit ProvidersSettingsViewModel(AppState &appState, QObject *parent = nullptr);
    ~ProvidersSettingsViewModel() override;

    QStringList providerNames() const;
    // The picker row of the selected provider; -1 for an id the pane does not know.
    int providerIndex() const;
    // "key", "ollama" or "zunfa": what section 2 of the pane holds.
    QString configurationKind() const;
    // The selected provider's key section (Anthropic's for an unknown id); null for a local one.
    ApiKeySection *keySection() const;
    ApiKeySection *webSearchSection() const { return m_webSearch; }
    LocalServerSection *ollamaSection() const { return m_ollama; }
    LocalServerSection *zunfaSection() const { return m_zunfa; }
    // The key section of a provider id, or of the web search for "brave".
    ApiKeySection *sectionFor(const QString &providerId) const;
    QList<ApiKeySection *> allKeySections() const;

    // "picker", "text" (Ollama's free model name) or "none" (unknown provider).
    QString modelControl() const;
    // Rows of the model picker: {text, modelId, separator}.
    QVariantList modelEntries() const;
    // The picker row of the selected model; -1 when it is not in the list.
    int modelIndex() const;
    QString selectedModelId() const;
    void setSelectedModelId(const QString &modelId);
    QString contextCaption() const;

    QString keyringError() const { return m_keyringError; }
    bool loading() const { return m_loading; }

    Q_INVOKABLE void chooseProvider(int row);
    // A divider row chooses nothing.
    Q_INVOKABLE void chooseModel(int row);

    // The pane came on screen: reads which keys are stored and the Ollama address.
    Q_INVOKABLE void appear();
    // The pane went away: typed keys are dropped.
    Q_INVOKABLE void disappear();

    QCoro::Task<> loadKeys();

Q_SIGNALS:
    void selectionChanged();
    void keyringErrorChanged();
    void loadingChanged();

private:
    void refreshKeyStatus();
    QCoro::Task<> refreshKeyStatusOffThread();

    QPointer<AppState> m_appState;
    QList<ApiKeySection *> m_providerSections; // the nine keyed providers, picker order
    ApiKeySection *m_webSearch = nullptr;
    LocalServerSection *m_ollama = nullptr;
    LocalServerSection *m_zunfa = nullptr;
    QString m_keyringError;
    bool m_loading = false;
};

} // namespace kestrune
