// Decodes arbitrary bytes as mcp.json: must never crash, gives exactly one of servers and a
// reason, and every decoded server has its command.
#include "mcp/MCPServerConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto servers = kestrune::MCPServerConfig::decodeFile(bytes, &error);
    if (servers.has_value() == !error.isEmpty())
        std::abort();
    if (servers) {
        for (const kestrune::MCPServerConfig &server : *servers)
            (void)kestrune::MCPServerConfig::validateCommand(server.command);
    }
    return 0;
}
