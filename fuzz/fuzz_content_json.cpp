#include "FuzzInput.h"
#include "core/ContentJsonReader.h"
#include "core/DatabaseError.h"
#include "core/Message.h"

#include <QJsonDocument>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));

    // What the fast reader takes, the full parser reads the same way.
    if (const std::optional<QList<ContentBlock>> fast = ContentJsonReader::read(json)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        fuzz::require(error.error == QJsonParseError::NoError && document.isArray());
        try {
            fuzz::require(decodeContent(document.toJson(QJsonDocument::Compact)) == *fast);
        } catch (const DatabaseError &) {
            fuzz::require(false);
        }
    }

    // Whatever the full reader accepts survives its own round trip, by either path.
    try {
        const QList<ContentBlock> content = decodeContent(json);
        const QByteArray encoded = encodeContent(content);
        fuzz::require(decodeContent(encoded) == content);
        if (const std::optional<QList<ContentBlock>> fast = ContentJsonReader::read(encoded))
            fuzz::require(*fast == content);
    } catch (const DatabaseError &) {
    }

    // A stored row whose columns come from the input: decoded, or refused with a DatabaseError.
    const QList<QByteArray> fields = json.split('\x1f');
    QVariantList row;
    for (const QByteArray &field : fields)
        row.append(field.isEmpty() ? QVariant() : QVariant(QString::fromUtf8(field)));
    try {
        Message::decodeRow(row);
    } catch (const DatabaseError &) {
    }
    return 0;
}
