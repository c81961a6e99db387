#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <utility>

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
    // Blanks, then a JSON integer without fraction or exponent that fits 64 bits.
    std::optional<qint64> readInteger();
    // Blanks, then a JSON string, quotes included, decoded.
    std::optional<QString> readString();
    // Only JSON blanks are left.
    bool atEnd() const;

    // Walking objects of any member order, with blanks between tokens:
    // blanks, then `c` when it comes next.
    bool consume(char c);
    // Blanks, then `null` when it comes next.
    bool readNull();
    // Blanks, then `null`, which empties `out`, or a string or integer as above, which fills it.
    bool readOptionalString(std::optional<QString> &out);
    bool readOptionalInteger(std::optional<qint64> &out);
    // Blanks, then any JSON value, checked at least as strictly as the full parser checks it.
    bool skipValue();
    // An object: calls onMember(name) with the cursor before each member's value, which the
    // callback must read or skip; false from it, a name with escapes or a malformed object is a
    // mismatch.
    template <typename OnMember> bool readObject(OnMember &&onMember);
    // An array: calls onElement() with the cursor before each element.
    template <typename OnElement> bool readArray(OnElement &&onElement);
    // For the members of a record read with readObject: true the first time `seen` is passed.
    // A member named twice is a mismatch, left to the full parser.
    static bool firstTime(bool &seen) { return !std::exchange(seen, true); }

private:
    void skipBlanks();
    std::optional<QByteArrayView> readName();
    bool skipString();
    bool skipNumber();
    bool skipValue(int depth);
    static constexpr int maxDepth = 64;

    QByteArrayView m_json;
    qsizetype m_pos = 0;
};

template <typename OnMember> bool JsonCursor::readObject(OnMember &&onMember)
{
    if (!consume('{'))
        return false;
    if (consume('}'))
        return true;
    do {
        const std::optional<QByteArrayView> name = readName();
        if (!name || !onMember(*name))
            return false;
    } while (consume(','));
    return consume('}');
}

template <typename OnElement> bool JsonCursor::readArray(OnElement &&onElement)
{
    if (!consume('['))
        return false;
    if (consume(']'))
        return true;
    do {
        if (!onElement())
            return false;
    } while (consume(','));
    return consume(']');
}

} // namespace kestrune
