#pragma once

#include "automation/HooksFile.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestrune {

// What a hook reads on its standard input: one compact JSON object.
struct HookInput {
    HookEvent event = HookEvent::PreToolUse;
    QString toolName;
    QString toolInput; // the tool-use's input JSON text, unchanged (a string holding JSON)
    std::optional<QString> toolResult;
    std::optional<bool> isError;
    std::optional<QString> sessionId; // part of the exchange, never given a value

    QByteArray toJson() const;
};

// What a hook may print: one JSON object, white space around it allowed, nothing after it.
// A field of the wrong type makes the whole output count as no answer.
struct HookOutput {
    std::optional<QString> modifiedResult;
    std::optional<bool> abort;
    std::optional<QString> reason;

    static std::optional<HookOutput> decode(const QByteArray &json);
};

} // namespace kestrune
