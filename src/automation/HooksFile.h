#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// When a hook runs. Stored in hooks.json as its exact text.
enum class HookEvent { PreToolUse, PostToolUse, SessionStart };

QString hookEventText(HookEvent event);

// One entry of hooks.json.
struct HookConfig {
    HookEvent event = HookEvent::PreToolUse;
    std::optional<QString> toolName; // absent: every tool; compared exactly
    QString command;
    std::optional<double> timeout; // seconds; absent: the default
    std::optional<bool> enabled; // only false drops the entry
    int position = 0; // 1-based place in the file, for log lines that must not quote the command

    static constexpr double defaultTimeoutSeconds = 10.0;
    double timeoutSeconds() const { return timeout.value_or(defaultTimeoutSeconds); }
    bool appliesTo(HookEvent runEvent, const QString &tool) const
    {
        return event == runEvent && (!toolName || *toolName == tool);
    }
};

struct HooksFileDecoding;

// The whole of hooks.json, decoded strictly: a wrong type anywhere, a missing required field
// or an unknown event makes the file unusable, so no hook runs rather than some. `null`
// counts as absent; fields not named here are ignored.
struct HooksFile {
    QList<HookConfig> hooks; // every entry, disabled ones included, in file order

    static HooksFileDecoding decode(const QByteArray &json);

    static QByteArray defaultContents() { return QByteArrayLiteral("{\"hooks\":[]}"); }
};

struct HooksFileDecoding {
    std::optional<HooksFile> file;
    QString error; // why it did not decode, for a log line
};

} // namespace kestrune
