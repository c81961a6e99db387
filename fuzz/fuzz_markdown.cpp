// Any bytes as a model's answer streaming in: the inline renderer draws no markup but its own,
// and its text read back is the plain reading; the streaming document stays equal to the block
// parser's reading of the text so far, and so do the readings it keeps per row.
#include "text/InlineMarkdown.h"
#include "text/MarkdownBlocks.h"
#include "text/MarkdownDocument.h"

#include "FuzzInput.h"

#include <QRegularExpression>
#include <QStringDecoder>

using namespace kestrune;

namespace {

void checkInline(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression own(QStringLiteral(
        "^<(?:/?(?:b|i|code|span|a)|span style=\"white-space:pre-wrap\"|a (?:style=\"text-decoration:none\" )?"
        "href=\"[^\"<>]*\")>$"));
    const QString rich = InlineMarkdown::richText(text);
    QString read;
    qsizetype from = 0;
    for (auto it = tag.globalMatch(rich); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        fuzz::require(own.match(m.captured()).hasMatch());
        read += QStringView(rich).sliced(from, m.capturedStart() - from);
        from = m.capturedEnd();
    }
    read += QStringView(rich).sliced(from);
    read.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    fuzz::require(read == InlineMarkdown::plainText(text));
}

// The document as a view reads it after each delta: its blocks and each row's readings.
void checkDocument(const MarkdownDocument &doc, const QString &source)
{
    const QList<MarkdownBlock> expected = MarkdownBlocks::parse(source);
    fuzz::require(doc.blocks() == expected);
    fuzz::require(doc.rowCount() == expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        // A code block is drawn as plain text, so it has no rich text to keep up to date.
        const QString rich = expected[row].kind == MarkdownBlock::Kind::CodeBlock
            ? QString()
            : InlineMarkdown::richText(expected[row].text);
        fuzz::require(doc.richTextAt(row) == rich);
        fuzz::require(doc.plainTextAt(row) == MarkdownBlocks::plainText(QList<MarkdownBlock> {expected[row]}));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input input = fuzz::split(data, size);

    // The answer arrives as UTF-8 cut anywhere, decoded as it comes.
    QStringDecoder decoder(QStringDecoder::Utf8);
    MarkdownDocument doc;
    QString source;
    for (QByteArrayView piece : input.pieces) {
        const QString delta = decoder.decode(piece);
        source += delta;
        doc.append(delta);
        checkDocument(doc, source);
    }
    fuzz::require(doc.text() == source);
    fuzz::require(doc.plainText() == MarkdownBlocks::plainText(source));

    for (const MarkdownBlock &block : MarkdownBlocks::parse(source))
        checkInline(block.text);
    checkInline(source);
    return 0;
}
