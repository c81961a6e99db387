#include "core/Tool.h"
#include "tools/WebSearchTool.h"

#include "FuzzInput.h"

using namespace kestrune;

// The Brave answer and the DuckDuckGo page are read from the network as they come.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const qint64 count = size > 0 ? data[0] % 25 : 10;
    try {
        WebSearchTool::braveResultText(body, QStringLiteral("query"), count);
    } catch (const ToolError &) {
    }
    try {
        const QString results = WebSearchTool::duckDuckGoResultText(body, QStringLiteral("query"), count);
        fuzz::require(!results.isEmpty());
    } catch (const ToolError &) {
    }
    return 0;
}
