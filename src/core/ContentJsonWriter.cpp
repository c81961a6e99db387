/*
 * Appends the JSON bytes straight to one buffer. `write` reserves it and sets the brackets and
 * commas, `appendBlock` lays out a block's keys, and `appendString` escapes the values. The key
 * order and punctuation are spelled out by hand here and again in ContentJsonReader, so a change
 * to either must be made in both, or the reader no longer recognises the text.
 */
#include "core/ContentJsonWriter.h"

namespace kestrune::ContentJsonWriter {

namespace {

// A JSON string: quotes, backslashes and control characters escaped as a JSON document
// escapes them, everything else as UTF-8.
void appendString(QByteArray &out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Start of the run not yet written. Runs are converted whole: for `ab"c` the quote at index 2
    // flushes `ab` and moves this to 3, and the last flush writes `c`.
    qsizetype plainFrom = 0;
    const auto flushPlain = [&](qsizetype upTo) {
        if (upTo > plainFrom)
            out += text.sliced(plainFrom, upTo - plainFrom).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isSurrogate(c)) {
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                // Steps over the low half, which would otherwise be taken for a lone one. The pair
                // stays in the run, since both halves must be converted together.
                ++i;
                continue;
            }
            // A lone half of a pair has no UTF-8 form: escaped, as a JSON document writes it, so
            // the stored text reads back unchanged rather than as "?".
            flushPlain(i);
            plainFrom = i + 1;
            out += "\\u";
            // Four hex digits, highest first: 0xd83d gives d, 8, 3, d.
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 0xf];
            continue;
        }
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        flushPlain(i);
        plainFrom = i + 1;
        out += '\\';
        switch (c) {
        case u'"':
            out += '"';
            break;
        case u'\\':
            out += '\\';
            break;
        case u'\b':
            out += 'b';
            break;
        case u'\f':
            out += 'f';
            break;
        case u'\n':
            out += 'n';
            break;
        case u'\r':
            out += 'r';
            break;
        case u'\t':
            out += 't';
            break;
        // What gets here is below 0x20, so two digits after "u00" are enough: 0x1f gives 1 and f.
        default:
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    flushPlain(text.size());
    out += '"';
}

// The key is written without escaping, so it must be plain text that needs none.
void appendMember(QByteArray &out, const char *key, QStringView value)
{
    out += '"';
    out += key;
    out += "\":";
    appendString(out, value);
}

void appendBlock(QByteArray &out, const ContentBlock &block)
{
    if (const auto *text = std::get_if<TextBlock>(&block)) {
        out += '{';
        appendMember(out, "text", text->text);
        out += ",\"type\":\"text\"}";
    } else if (const auto *use = std::get_if<ToolUseBlock>(&block)) {
        out += "{\"toolUse\":{";
        appendMember(out, "id", use->id);
        out += ',';
        appendMember(out, "input", use->input);
        out += ',';
        appendMember(out, "name", use->name);
        // An unset signature leaves the member out instead of writing null, which is what the
        // reader expects. One that is set but empty is still written, so the two stay distinct.
        if (use->providerSignature) {
            out += ',';
            appendMember(out, "providerSignature", *use->providerSignature);
        }
        out += "},\"type\":\"toolUse\"}";
    } else if (const auto *result = std::get_if<ToolResultBlock>(&block)) {
        out += "{\"toolResult\":{";
        appendMember(out, "content", result->content);
        out += result->isError ? ",\"isError\":true," : ",\"isError\":false,";
        appendMember(out, "toolUseId", result->toolUseId);
        out += "},\"type\":\"toolResult\"}";
    } else if (const auto *image = std::get_if<ImageBlock>(&block)) {
        out += "{\"image\":{";
        appendMember(out, "data", image->data);
        if (image->fileName) {
            out += ',';
            appendMember(out, "fileName", *image->fileName);
        }
        out += ',';
        appendMember(out, "mediaType", image->mediaType);
        out += "},\"type\":\"image\"}";
    }
}

} // namespace

QByteArray write(const QList<ContentBlock> &content)
{
    // An estimate for the reservation, starting with the two brackets; a text of 10 characters
    // makes it 2 + 10 + 32 = 44. It counts UTF-16 units and leaves out escapes, image data and
    // tool input, so the result may be longer and the buffer then grows.
    qsizetype expected = 2;
    for (const ContentBlock &block : content) {
        if (const auto *text = std::get_if<TextBlock>(&block))
            expected += text->text.size() + 32;
        else if (const auto *result = std::get_if<ToolResultBlock>(&block))
            expected += result->content.size() + 96;
        else
            expected += 128;
    }
    QByteArray out;
    out.reserve(expected);
    out += '[';
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (i > 0)
            out += ',';
        appendBlock(out, content[i]);
    }
    out += ']';
    return out;
}

} // namespace kestrune::ContentJsonWriter
