#include "platform/SoundServer.h"

#include <QFile>

#include <sys/un.h>

namespace kestrune::SoundServer {

QString unreachable()
{
    if (!qEnvironmentVariable("PULSE_SERVER").trimmed().isEmpty())
        return {};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {}; // the library looks in folders of its own
    // A server that is not running is the library's to start or to give up on, at once; one at a
    // path no socket address holds is waited for without end.
    const QString path = runtime + QStringLiteral("/pulse/native");
    if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return QStringLiteral("its socket %1 has a path too long for a socket address").arg(path);
    return {};
}

} // namespace kestrune::SoundServer
