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

    // The request body `{"key":[leading,<messages>],<rest>}`: `leading` holds wire elements
    // that go before the conversation (a system message), `restJson` is the compact JSON of the
    // rest of the request object. `encode(message)` gives a message's elements (none, one or
    // several, joined by commas) and `context(message)` names what else they depend on (empty
    // for most). The body is written into one buffer, the last body's when the caller has let
    // it go: a fresh megabyte each step costs more in page faults than the copy itself.
    template <typename Context, typename Encode>
    QByteArray body(QLatin1String key, QByteArrayView leading, const QList<Message> &messages,
        QByteArrayView restJson, Context &&context, Encode &&encode);

    // Elements for body(): compact JSON of each, joined by commas.
    static QByteArray elements(const QJsonArray &array);
    static QByteArray element(const QJsonObject &object);

private:
    struct Entry {
        Message message;
        QString context;
        QByteArray json;
    };
    // Opens `{"key":[` in a buffer sized for `expected` bytes, reusing the last body's.
    QByteArray startBody(QLatin1String key, qsizetype expected);
    // Closes the array and adds the members of `restJson`; remembers the body for reuse.
    void finishBody(QByteArray &out, QByteArrayView restJson);

    QMutex m_mutex;
    QHash<QUuid, Entry> m_entries;
    QByteArray m_lastBody;
};

template <typename Context, typename Encode>
QByteArray EncodedMessageCache::body(QLatin1String key, QByteArrayView leading, const QList<Message> &messages,
    QByteArrayView restJson, Context &&context, Encode &&encode)
{
    QMutexLocker lock(&m_mutex);
    QHash<QUuid, Entry> used;
    used.reserve(messages.size());
    QByteArray out = startBody(key, leading.size() + restJson.size());
    out += leading;
    bool first = leading.isEmpty();
    for (const Message &message : messages) {
        QString messageContext = context(message);
        QByteArray json;
        const auto found = m_entries.constFind(message.id);
        if (found != m_entries.cend() && found->context == messageContext && found->message == message)
            json = found->json;
        else
            json = encode(message);
        if (!json.isEmpty()) {
            if (!first)
                out += ',';
            out += json;
            first = false;
        }
        used.insert(message.id, Entry {message, std::move(messageContext), std::move(json)});
    }
    m_entries = std::move(used);
    finishBody(out, restJson);
    return out;
}

} // namespace kestrune
