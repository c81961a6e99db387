/*
 * Converts a session to a database row and back. `columns`, `encodeRow` and `decodeRow` agree by
 * position alone, so adding or moving a column means changing all three, along with the column
 * count that `decodeRow` checks.
 */
#include "core/ConversationSession.h"

#include "core/DatabaseError.h"
#include "core/StoredValues.h"

namespace kestrune {

const QStringList &ConversationSession::columns()
{
    static const QStringList names{QStringLiteral("id"),        QStringLiteral("title"),
                                   QStringLiteral("providerId"), QStringLiteral("modelId"),
                                   QStringLiteral("systemPrompt"), QStringLiteral("createdAt"),
                                   QStringLiteral("updatedAt"),  QStringLiteral("isArchived")};
    return names;
}

QVariantList ConversationSession::encodeRow() const
{
    // An unset prompt goes out as an invalid QVariant, not as an empty string, so `decodeRow` can
    // tell no prompt from an empty one.
    return {StoredValues::uuidText(id),
            title,
            providerId,
            modelId,
            systemPrompt ? QVariant(*systemPrompt) : QVariant(),
            StoredValues::dateText(createdAt),
            StoredValues::dateText(updatedAt),
            qint64(isArchived ? 1 : 0)};
}

ConversationSession ConversationSession::decodeRow(const QVariantList &row)
{
    if (row.size() < 8)
        throw DatabaseError(1, QStringLiteral("Invalid session row: wrong column count"));
    const QString idText = row.at(0).toString();
    const auto id = StoredValues::parseUuid(idText);
    if (!id)
        throw DatabaseError(1, QStringLiteral("Invalid session UUID: ") + idText);
    ConversationSession session;
    session.id = *id;
    session.title = row.at(1).toString();
    session.providerId = row.at(2).toString();
    session.modelId = row.at(3).toString();
    if (!row.at(4).isNull() && row.at(4).isValid())
        session.systemPrompt = row.at(4).toString();
    // Unlike a bad id, an unreadable date does not fail the row. The creation time falls back to
    // now and the update time to the creation time, so `createdAt` must be set first.
    session.createdAt = StoredValues::parseDate(row.at(5)).value_or(StoredValues::now());
    session.updatedAt = StoredValues::parseDate(row.at(6)).value_or(session.createdAt);
    session.isArchived = row.at(7).toLongLong() != 0;
    return session;
}

} // namespace kestrune
