#include "providers/EncodedMessageCache.h"

#include <QJsonDocument>

namespace kestrune {

QByteArray EncodedMessageCache::element(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray EncodedMessageCache::elements(const QJsonArray &array)
{
    QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    // "[a,b]" → "a,b"
    return json.size() > 2 ? json.mid(1, json.size() - 2) : QByteArray();
}

QByteArray EncodedMessageCache::startBody(QLatin1String key, qsizetype expected)
{
    // The conversation mostly grows: a buffer with room for the last body again is kept as it
    // is, else it gets an eighth more, which saves regrowing at the next steps.
    const qsizetype last = m_lastBody.size();
    const qsizetype least = last + expected + key.size() + 64;
    const qsizetype wanted = least + last / 8 + 4096;
    QByteArray out;
    // Reused only when no one else holds it (the request that sent it is over) and it is not
    // far larger than needed (a long conversation followed by a short one).
    if (m_lastBody.isDetached() && m_lastBody.capacity() <= 4 * wanted) {
        out = std::move(m_lastBody);
        out.resize(0);
    }
    m_lastBody = QByteArray();
    if (out.capacity() < least)
        out.reserve(wanted);
    out += "{\"";
    out += QByteArrayView(key.data(), key.size());
    out += "\":[";
    return out;
}

void EncodedMessageCache::finishBody(QByteArray &out, QByteArrayView restJson)
{
    out += ']';
    // The rest of the object: "{}" adds nothing, "{...}" its members after a comma.
    if (restJson.size() > 2) {
        out += ',';
        out += restJson.sliced(1);
    } else {
        out += '}';
    }
    m_lastBody = out;
}

} // namespace kestrune
