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

QByteArray EncodedMessageCache::withArrayFirst(const QByteArray &objectJson, QLatin1String key, const QByteArray &elements)
{
    QByteArray out;
    out.reserve(objectJson.size() + key.size() + elements.size() + 8);
    out += "{\"";
    out += QByteArrayView(key.data(), key.size());
    out += "\":[";
    out += elements;
    out += ']';
    // The rest of the object: "{}" adds nothing, "{...}" its members after a comma.
    if (objectJson.size() > 2) {
        out += ',';
        out += QByteArrayView(objectJson).sliced(1);
    } else {
        out += '}';
    }
    return out;
}

} // namespace kestrune
