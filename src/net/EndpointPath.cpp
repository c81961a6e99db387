/*
 * Joins a path to a copy of a base URL, first ending the base's path with a slash if needed.
 */
#include "net/EndpointPath.h"

namespace kestrune {

QUrl EndpointPath::appended(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString full = url.path();
    if (!full.endsWith(QLatin1Char('/')))
        full += QLatin1Char('/');
    url.setPath(full + path);
    return url;
}

} // namespace kestrune
