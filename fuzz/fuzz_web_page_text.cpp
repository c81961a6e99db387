/*
 * Runs the page-text helpers over one fuzz string, with and without a base address for links;
 * results are dropped, so crashes and sanitizer reports are what it can find.
 */
#include "tools/WebPageText.h"

#include "FuzzInput.h"

#include <QUrl>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    WebPageText::htmlToText(html);
    WebPageText::extractTitle(html);
    WebPageText::extractLinks(html, QUrl(QStringLiteral("https://example.test/a/b.html")));
    WebPageText::extractLinks(html, std::nullopt);
    WebPageText::decodeNumericEntities(html);
    WebPageText::truncate(html, 100);
    return 0;
}
