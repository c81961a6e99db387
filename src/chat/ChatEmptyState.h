#pragma once

#include "chat/TipGenerator.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class AppDatabase;

// What an empty chat shows: the greeting, whether the provider has its key, the stored
// conversations that are not archived, and the tip picked for those two. Worked out on
// refresh() (when the model is made, when the provider changes, when the window becomes
// active) and when a tip is dismissed elsewhere. The key is read on the thread pool; until it
// answers the last answer stands (at first: has a key, so no hint flashes up). Main thread.
class ChatEmptyState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A chat window makes its empty state")
    Q_PROPERTY(QString greeting READ greeting CONSTANT)
    Q_PROPERTY(bool hasApiKey READ hasApiKey NOTIFY changed)
    Q_PROPERTY(qint64 conversationCount READ conversationCount NOTIFY changed)
    Q_PROPERTY(QVariantMap currentTip READ currentTip NOTIFY currentTipChanged)

public:
    // Reads a provider's key; unset reads the keychain.
    using KeyLoader = std::function<std::optional<QString>(const QString &account)>;

    ChatEmptyState(std::shared_ptr<AppDatabase> database, KeyLoader loadKey, QObject *parent = nullptr);

    QString greeting() const { return m_greeting; }
    bool hasApiKey() const { return m_hasApiKey; }
    qint64 conversationCount() const { return m_conversationCount; }
    const TipGenerator::Tip &tip() const { return m_tip; }
    // The tip as the view reads it: {id, icon, text}.
    QVariantMap currentTip() const;

    // Counts the conversations again and asks whether `providerId` has its key.
    void refresh(const QString &providerId);

    // The keychain account of a provider's key; none for providers that need no key (ollama,
    // zunfa and any id not known here).
    static std::optional<QString> keyAccountFor(const QString &providerId);

Q_SIGNALS:
    void changed();
    void currentTipChanged();

private:
    static QCoro::Task<> checkKeyLater(
        QPointer<ChatEmptyState> state, KeyLoader loader, QString account, quint64 generation);
    void applyKeyState(bool hasKey, quint64 generation);
    void onDismissedTipsChanged();

    std::shared_ptr<AppDatabase> m_database;
    KeyLoader m_loadKey;
    QString m_greeting;
    bool m_hasApiKey = true;
    qint64 m_conversationCount = 0;
    TipGenerator::Tip m_tip;
    quint64 m_generation = 0;
};

} // namespace kestrune
