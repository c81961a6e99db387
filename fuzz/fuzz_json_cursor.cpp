#include "FuzzInput.h"
#include "core/JsonCursor.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace kestrune;

// The cursor reads only what the full parser reads the same way: whatever it accepts, the full
// parser accepts too, with the same string or integer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonParseError error;
    // Wrapped in an array, so the full parser takes any single value as the cursor does.
    const QJsonDocument full = QJsonDocument::fromJson("[" + text.toByteArray() + "]", &error);
    const bool fullReadsOneValue = error.error == QJsonParseError::NoError && full.array().size() == 1;

    JsonCursor value(text);
    if (value.skipValue() && value.atEnd())
        fuzz::require(fullReadsOneValue);

    JsonCursor string(text);
    if (const std::optional<QString> read = string.readString(); read && string.atEnd())
        fuzz::require(fullReadsOneValue && full.array().first().toString() == *read);

    JsonCursor integer(text);
    if (const std::optional<qint64> read = integer.readInteger(); read && integer.atEnd()) {
        fuzz::require(fullReadsOneValue && full.array().first().isDouble());
        // The full parser keeps numbers as doubles: exact up to 2^53.
        if (qAbs(*read) < (qint64(1) << 53))
            fuzz::require(full.array().first().toDouble() == double(*read));
    }
    return 0;
}
