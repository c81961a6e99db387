#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace kestrune {

// Hooks run around every tool call of the executor. Until hooks.json is read, no hook exists:
// the pre-tool hooks let every call through and the post-tool hooks keep every result.
class HooksManager {
public:
    // No value when the tool may run, otherwise the abort message of the first aborting hook.
    static QCoro::Task<std::optional<QString>> runPreToolHooks(QString toolName, QString inputJson);
    // The result text to use: `resultText` unless a hook replaced it.
    static QCoro::Task<QString> runPostToolHooks(QString toolName, QString inputJson, QString resultText, bool isError);
};

} // namespace kestrune
