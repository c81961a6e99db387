/*
 * Parses the list in one forward pass, matching the fixed text between values and taking out the
 * values themselves. `read` walks the array and `readBlock` picks a block's kind from its opening
 * text, then hands the same cursor to the reader of that kind. All of them share that cursor, so
 * each reader must consume its block up to and including the closing brace. A mismatch anywhere
 * comes back as an empty optional and drops the blocks already read.
 */
#include "core/ContentJsonReader.h"

#include "core/JsonCursor.h"

namespace kestrune::ContentJsonReader {

namespace {

std::optional<bool> readBoolean(JsonCursor &cursor)
{
    if (cursor.skip("true"))
        return true;
    if (cursor.skip("false"))
        return false;
    return std::nullopt;
}

std::optional<ContentBlock> readText(JsonCursor &cursor)
{
    std::optional<QString> text = cursor.readString();
    if (!text || !cursor.skip(",\"type\":\"text\"}"))
        return std::nullopt;
    return TextBlock {std::move(*text)};
}

// The values come in key order (id, input, name), not in the order of ToolUseBlock's members, so
// they are held until the return puts them in place. `input` is taken as a string; its content is
// not parsed here.
std::optional<ContentBlock> readToolUse(JsonCursor &cursor)
{
    std::optional<QString> id = cursor.readString();
    if (!id || !cursor.skip(",\"input\":"))
        return std::nullopt;
    std::optional<QString> input = cursor.readString();
    if (!input || !cursor.skip(",\"name\":"))
        return std::nullopt;
    std::optional<QString> name = cursor.readString();
    if (!name)
        return std::nullopt;
    std::optional<QString> signature;
    // The key may be absent, but once it is there its value must read, or the whole list is
    // refused.
    if (cursor.skip(",\"providerSignature\":")) {
        signature = cursor.readString();
        if (!signature)
            return std::nullopt;
    }
    // The first brace closes the inner object; "type" belongs to the outer one and sorts after
    // "toolUse".
    if (!cursor.skip("},\"type\":\"toolUse\"}"))
        return std::nullopt;
    return ToolUseBlock {std::move(*id), std::move(*name), std::move(*input), std::move(signature)};
}

std::optional<ContentBlock> readToolResult(JsonCursor &cursor)
{
    std::optional<QString> content = cursor.readString();
    if (!content || !cursor.skip(",\"isError\":"))
        return std::nullopt;
    const std::optional<bool> isError = readBoolean(cursor);
    if (!isError || !cursor.skip(",\"toolUseId\":"))
        return std::nullopt;
    std::optional<QString> toolUseId = cursor.readString();
    if (!toolUseId || !cursor.skip("},\"type\":\"toolResult\"}"))
        return std::nullopt;
    return ToolResultBlock {std::move(*toolUseId), std::move(*content), *isError};
}

std::optional<ContentBlock> readImage(JsonCursor &cursor)
{
    std::optional<QString> data = cursor.readString();
    if (!data)
        return std::nullopt;
    std::optional<QString> fileName;
    if (cursor.skip(",\"fileName\":")) {
        fileName = cursor.readString();
        if (!fileName)
            return std::nullopt;
    }
    if (!cursor.skip(",\"mediaType\":"))
        return std::nullopt;
    std::optional<QString> mediaType = cursor.readString();
    if (!mediaType || !cursor.skip("},\"type\":\"image\"}"))
        return std::nullopt;
    return ImageBlock {std::move(*mediaType), std::move(*data), std::move(fileName)};
}

std::optional<ContentBlock> readBlock(JsonCursor &cursor)
{
    // The opening text includes the first key, so the chosen reader starts right at a value.
    // Trying one text after another relies on a failed skip leaving the cursor in place.
    if (cursor.skip("{\"text\":"))
        return readText(cursor);
    if (cursor.skip("{\"toolUse\":{\"id\":"))
        return readToolUse(cursor);
    if (cursor.skip("{\"toolResult\":{\"content\":"))
        return readToolResult(cursor);
    if (cursor.skip("{\"image\":{\"data\":"))
        return readImage(cursor);
    return std::nullopt;
}

} // namespace

std::optional<QList<ContentBlock>> read(QByteArrayView json)
{
    JsonCursor cursor(json);
    if (!cursor.skip("["))
        return std::nullopt;
    QList<ContentBlock> content;
    if (!cursor.skip("]")) {
        for (;;) {
            std::optional<ContentBlock> block = readBlock(cursor);
            if (!block)
                return std::nullopt;
            content.append(std::move(*block));
            // After a block comes either the end or a comma, and a comma must be followed by
            // another block: "[" block ",]" fails in `readBlock`.
            if (cursor.skip("]"))
                break;
            if (!cursor.skip(","))
                return std::nullopt;
        }
    }
    if (!cursor.atEnd())
        return std::nullopt;
    return content;
}

} // namespace kestrune::ContentJsonReader
