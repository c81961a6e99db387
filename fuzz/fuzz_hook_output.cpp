// Decodes arbitrary bytes as a hook's answer: must never crash, and decoding is stable (an
// answer re-encoded decodes to the same fields).
#include "automation/HookExchange.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<kestrune::HookOutput> output = kestrune::HookOutput::decode(bytes);
    if (!output)
        return 0;
    QJsonObject object;
    if (output->modifiedResult)
        object.insert(QStringLiteral("modifiedResult"), *output->modifiedResult);
    if (output->abort)
        object.insert(QStringLiteral("abort"), *output->abort);
    if (output->reason)
        object.insert(QStringLiteral("reason"), *output->reason);
    const std::optional<kestrune::HookOutput> again
        = kestrune::HookOutput::decode(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!again || again->modifiedResult != output->modifiedResult || again->abort != output->abort
        || again->reason != output->reason)
        std::abort();
    return 0;
}
