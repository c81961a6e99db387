#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace kestrune {

// Reads JSON text of one known, compact shape without building a document: the hot stream
// payloads of a provider (a text delta per line) are matched literal by literal. It accepts
// only what a full JSON parser reads the same way; on anything else (other key order, blanks,
// unusual escapes, invalid UTF-8) it reports a mismatch and the caller falls back to the full
// parser, so the fast path never changes a result.
class JsonCursor {
public:
    explicit JsonCursor(QByteArrayView json)
        : m_json(json)
    {
    }

    // Consumes `literal` when the text continues with exactly these bytes.
    bool skip(QByteArrayView literal);
    // A JSON integer without fraction or exponent that fits 64 bits.
    std::optional<qint64> readInteger();
    // A JSON string, quotes included, decoded.
    std::optional<QString> readString();
    // Only JSON blanks are left.
    bool atEnd() const;

private:
    QByteArrayView m_json;
    qsizetype m_pos = 0;
};

} // namespace kestrune
