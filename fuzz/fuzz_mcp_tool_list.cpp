// Converts arbitrary JSON as a "tools/list" result: must never crash, every tool has a name,
// every schema is an object schema whose own members are not repeated in `extra`.
#include "mcp/MCPToolInfo.h"

#include <QJsonDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    for (const kestrune::MCPToolInfo &tool : kestrune::MCPToolInfo::listFromResult(document.object())) {
        const kestrune::ToolInputSchema &schema = tool.inputSchema;
        if (schema.type != QLatin1String("object") || schema.extra.contains(QLatin1String("$schema"))
            || schema.extra.contains(QLatin1String("properties")) || schema.extra.contains(QLatin1String("required")))
            std::abort();
        for (const kestrune::ToolPropertySchema &property : schema.properties) {
            if (property.extra.contains(QLatin1String("type")) || property.extra.contains(QLatin1String("description"))
                || (property.enumValues && property.extra.contains(QLatin1String("enum"))))
                std::abort();
            (void)property.toJson();
        }
        (void)schema.toJson();
    }
    return 0;
}
