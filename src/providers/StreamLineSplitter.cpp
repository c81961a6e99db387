#include "providers/StreamLineSplitter.h"

namespace kestrune {

QByteArray StreamLineSplitter::joinLines(QByteArrayView body)
{
    QByteArray joined;
    joined.reserve(body.size());
    for (const char c : body) {
        if (c != '\n' && c != '\r')
            joined.append(c);
    }
    return joined;
}

} // namespace kestrune
