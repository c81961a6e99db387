// Decodes arbitrary bytes as hooks.json: must never crash, and a file that decodes must keep
// every entry's 1-based position in file order, and match only its own event.
#include "automation/HooksFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const kestrune::HooksFileDecoding decoded = kestrune::HooksFile::decode(bytes);
    if (decoded.file.has_value() == !decoded.error.isEmpty())
        std::abort(); // exactly one of a file and a reason
    if (decoded.file) {
        int position = 0;
        for (const kestrune::HookConfig &hook : decoded.file->hooks) {
            const auto other = hook.event == kestrune::HookEvent::PreToolUse ? kestrune::HookEvent::PostToolUse
                                                                             : kestrune::HookEvent::PreToolUse;
            if (hook.position != ++position || hook.appliesTo(other, QString()))
                std::abort();
        }
    }
    return 0;
}
