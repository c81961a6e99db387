#pragma once

#include "core/Message.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QUuid>

namespace kestrune {

// Keeps the wire form of each message of the conversation a provider last encoded, so that a
// request for a growing conversation encodes only what is new: an agent step sends the whole
// history, and encoding a thousand messages anew each time cost tens of milliseconds. A
// message is encoded again when it, or its context (whatever else its form depends on), changed.
// Entries the latest request did not use are dropped, so it holds one conversation at most.
class EncodedMessageCache {
public:
    EncodedMessageCache() = default;
    // A copied provider starts with an empty cache of its own.
    EncodedMessageCache(const EncodedMessageCache &) {}
    EncodedMessageCache &operator=(const EncodedMessageCache &) { return *this; }

    // The wire elements of `messages`, in order, joined by commas: `encode(message)` gives a
    // message's elements (none, one or several) and `context(message)` names what else they
    // depend on (empty for most).
    template <typename Context, typename Encode>
    QByteArray join(const QList<Message> &messages, Context &&context, Encode &&encode);

    // Elements for join(): compact JSON of each, joined by commas.
    static QByteArray elements(const QJsonArray &array);
    static QByteArray element(const QJsonObject &object);

    // `objectJson` (compact JSON of an object) with `"key":[elements]` as its first member.
    static QByteArray withArrayFirst(const QByteArray &objectJson, QLatin1String key, const QByteArray &elements);

private:
    struct Entry {
        Message message;
        QString context;
        QByteArray json;
    };
    QMutex m_mutex;
    QHash<QUuid, Entry> m_entries;
    qsizetype m_lastJoinedSize = 0;
};

template <typename Context, typename Encode>
QByteArray EncodedMessageCache::join(const QList<Message> &messages, Context &&context, Encode &&encode)
{
    QMutexLocker lock(&m_mutex);
    QHash<QUuid, Entry> used;
    used.reserve(messages.size());
    QByteArray joined;
    // The conversation mostly grows: last time's size saves the copies of growing the buffer.
    joined.reserve(m_lastJoinedSize + m_lastJoinedSize / 8 + 4096);
    for (const Message &message : messages) {
        QString messageContext = context(message);
        QByteArray json;
        const auto found = m_entries.constFind(message.id);
        if (found != m_entries.cend() && found->context == messageContext && found->message == message)
            json = found->json;
        else
            json = encode(message);
        if (!json.isEmpty()) {
            if (!joined.isEmpty())
                joined += ',';
            joined += json;
        }
        used.insert(message.id, Entry {message, std::move(messageContext), std::move(json)});
    }
    m_entries = std::move(used);
    m_lastJoinedSize = joined.size();
    return joined;
}

} // namespace kestrune
