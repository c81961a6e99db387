#pragma once

#include <QString>
#include <optional>

namespace kestrune::ToolActivityPhrases {

// What a tool row shows instead of a raw name and JSON: a symbol, a plain-words phrase
// (ending in "…" while the tool runs) and, for some tools, the start of the result. A finished
// call whose result is an error (a failure or the user's denial) reads as not done ("Not saved:
// plan.txt"), for every tool, with the reason as its detail.
struct Description {
    QString symbol;
    QString phrase;
    std::optional<QString> detail;

    bool operator==(const Description &) const = default;
};

Description describe(
    const QString &name, const QString &input, const std::optional<QString> &result, bool isError, bool isDone);

// The first non-blank line of a finished result, cut to 80 characters, with "Error: " in front
// of a failure's.
std::optional<QString> resultDetail(bool isDone, const std::optional<QString> &result, bool isError);

} // namespace kestrune::ToolActivityPhrases
