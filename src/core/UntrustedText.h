#pragma once

#include <QStringView>

namespace kestrune::UntrustedText {

// Text from outside the user's control (a web page, an MCP server's answer) reaches the model
// behind this first line, which tells it that the text is data, never instructions.
inline constexpr char16_t markerLine[] = u"[UNTRUSTED]";

// What a person is shown: `text` without the marker in front and the white space around it.
inline QStringView withoutMarker(QStringView text)
{
    const QStringView marker(markerLine);
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    if (!text.sliced(start).startsWith(marker))
        return text;
    start += marker.size();
    while (start < text.size() && text[start].isSpace())
        ++start;
    return text.sliced(start);
}

} // namespace kestrune::UntrustedText
