#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <optional>

namespace kestrune {

struct ConversationSession {
    QUuid id = QUuid::createUuid();
    QString title;
    QString providerId;
    QString modelId;
    std::optional<QString> systemPrompt;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    QDateTime updatedAt = createdAt;
    bool isArchived = false;

    // Column names of table `sessions`, in row order.
    static const QStringList &columns();
    QVariantList encodeRow() const;
    // Throws DatabaseError(1, "Invalid session UUID: …") for a bad id.
    static ConversationSession decodeRow(const QVariantList &row);

    bool operator==(const ConversationSession &) const = default;
};

} // namespace kestrune
