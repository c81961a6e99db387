#pragma once

#include <QChar>

namespace kestrune {

// The characters that end a line wherever text is split or flattened: LF, VT, FF, CR, NEL and
// the Unicode line and paragraph separators.
inline bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace kestrune
