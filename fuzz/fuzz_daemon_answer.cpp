#include "core/Tool.h"
#include "tools/BrowserDaemonClient.h"

#include "FuzzInput.h"

using namespace kestrune;

// The browser daemon's answers: a status from the first bytes, the body from the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const QByteArray body(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    try {
        BrowserDaemonClient::readPostAnswer(status, body);
    } catch (const ToolError &) {
    }
    try {
        BrowserDaemonClient::readGetAnswer(status, body);
    } catch (const ToolError &) {
    }
    return 0;
}
