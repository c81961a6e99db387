#pragma once

#if __has_builtin(__builtin_source_location) || !defined(__clang__)
#include <source_location>
#endif

namespace kestrune {

#if __has_builtin(__builtin_source_location) || !defined(__clang__)
using SourceLocation = std::source_location;
#else
// clang 14 (the fuzzing compiler) cannot build libstdc++'s std::source_location; the two
// members the log reads come from the builtins it does have.
class SourceLocation {
public:
    static constexpr SourceLocation current(
        const char *file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept
    {
        SourceLocation where;
        where.m_file = file;
        where.m_line = line;
        return where;
    }
    constexpr const char *file_name() const noexcept { return m_file; }
    constexpr unsigned line() const noexcept { return m_line; }

private:
    const char *m_file = "";
    unsigned m_line = 0;
};
#endif

} // namespace kestrune
