#pragma once

#include "core/AsyncStream.h"
#include "core/CancellationToken.h"
#include "core/Message.h"
#include "core/ToolDefinition.h"

#include <memory>
#include <optional>
#include <variant>

namespace kestrune {

struct TokenUsage {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    bool operator==(const TokenUsage &) const = default;
};

enum class StopReason { EndTurn, ToolUse, MaxTokens, StopSequence };
QString stopReasonText(StopReason reason);
std::optional<StopReason> stopReasonFromText(const QString &text);

// One item of a provider's stream.
struct ModelText {
    QString text;
    bool operator==(const ModelText &) const = default;
};
struct ModelDone {
    StopReason stopReason = StopReason::EndTurn;
    TokenUsage usage;
    bool operator==(const ModelDone &) const = default;
};
using ModelResponse = std::variant<ModelText, ToolUseBlock, ModelDone>;

using ModelResponseStream = AsyncStream<ModelResponse>;

// One model service. stream() returns at once; the request runs on its own and delivers its
// items, then exactly one ModelDone, or fails the stream with a KestruneError whose text is
// the user-visible description. Cancelling `cancel` or the returned stream aborts the request.
class ModelProvider {
public:
    virtual ~ModelProvider() = default;

    virtual QString id() const = 0;
    virtual QString displayName() const = 0;

    virtual ModelResponseStream stream(QList<Message> messages, std::optional<QString> systemPrompt,
                                       QList<ToolDefinition> tools, QString model, int maxTokens,
                                       CancellationToken cancel = {}) = 0;
};

using ModelProviderPtr = std::shared_ptr<ModelProvider>;

} // namespace kestrune
