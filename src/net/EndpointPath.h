#pragma once

#include <QUrl>

namespace kestrune::EndpointPath {

// `base` with `path` appended below whatever path it already has ("http://h:1/proxy" and
// "api/chat" give "http://h:1/proxy/api/chat"). Query and fragment are kept as they are.
QUrl appended(const QUrl &base, const QString &path);

} // namespace kestrune::EndpointPath
