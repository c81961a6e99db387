/*
 * Maps stop reasons to their text names and back. The names are listed once for each direction, so
 * a new reason has to be added to both.
 */
#include "core/ModelProvider.h"

namespace kestrune {

QString stopReasonText(StopReason reason)
{
    switch (reason) {
    case StopReason::EndTurn:
        return QStringLiteral("end_turn");
    case StopReason::ToolUse:
        return QStringLiteral("tool_use");
    case StopReason::MaxTokens:
        return QStringLiteral("max_tokens");
    case StopReason::StopSequence:
        return QStringLiteral("stop_sequence");
    }
    // A value outside the enum ends here, and its null string matches no name below.
    return QString();
}

std::optional<StopReason> stopReasonFromText(const QString &text)
{
    if (text == QLatin1String("end_turn"))
        return StopReason::EndTurn;
    if (text == QLatin1String("tool_use"))
        return StopReason::ToolUse;
    if (text == QLatin1String("max_tokens"))
        return StopReason::MaxTokens;
    if (text == QLatin1String("stop_sequence"))
        return StopReason::StopSequence;
    // An unlisted name gives no value, which leaves the fallback to the caller.
    return std::nullopt;
}

} // namespace kestrune
