/*
 * Joins a whole body by running it through a temporary splitter; a line over maxLineBytes makes
 * this throw LineTooLong.
 */
#include "providers/StreamLineSplitter.h"

namespace kestrune {

QByteArray StreamLineSplitter::joinLines(QByteArrayView body)
{
    QByteArray joined;
    joined.reserve(body.size());
    StreamLineSplitter splitter;
    const auto append = [&](QByteArrayView line) {
        if (!joined.isEmpty())
            joined.append('\n');
        joined.append(line);
    };
    splitter.feed(body, append);
    splitter.finish(append);
    return joined;
}

} // namespace kestrune
