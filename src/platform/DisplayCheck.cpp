#include "platform/DisplayCheck.h"

#include "core/FileDescriptor.h"

#include <QFile>
#include <QStringList>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

namespace kestrune::DisplayCheck {

namespace {

// Why the X server $DISPLAY names cannot be used, or nothing. The connection the platform
// plugin would make, authentication included, made and let go of.
QString xUnreachable()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.trimmed().isEmpty())
        return qEnvironmentVariableIsSet("DISPLAY") ? QStringLiteral("DISPLAY is empty")
                                                    : QStringLiteral("DISPLAY is not set");
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    return failed ? QStringLiteral("DISPLAY is \"%1\", an X display that cannot be reached")
                        .arg(QString::fromLocal8Bit(display))
                  : QString();
}

// Why the Wayland compositor $WAYLAND_DISPLAY names cannot be used, or nothing: its socket,
// absolute or in $XDG_RUNTIME_DIR, is connected to and let go of.
QString waylandUnreachable()
{
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.trimmed().isEmpty())
        return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ? QStringLiteral("WAYLAND_DISPLAY is empty")
                                                            : QStringLiteral("WAYLAND_DISPLAY is not set");
    QByteArray path = name;
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return QStringLiteral("WAYLAND_DISPLAY is \"%1\" but XDG_RUNTIME_DIR, which holds it, is not set")
                .arg(QString::fromLocal8Bit(name));
        path = runtime + '/' + name;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool fits = path.size() < qsizetype(sizeof address.sun_path);
    if (fits)
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (fits && socket.get() >= 0
        && ::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return {};
    return QStringLiteral("WAYLAND_DISPLAY is \"%1\", a Wayland display that cannot be reached")
        .arg(QString::fromLocal8Bit(name));
}

} // namespace

QString missingDesktop()
{
    // A list tried in turn ("wayland;xcb"), each with its options after a colon.
    QStringList platforms;
    for (const QString &entry : qEnvironmentVariable("QT_QPA_PLATFORM").split(u';', Qt::SkipEmptyParts)) {
        const QString platform = entry.section(u':', 0, 0).trimmed().toLower();
        if (!platform.isEmpty())
            platforms.append(platform);
    }
    if (platforms.isEmpty())
        platforms = {QStringLiteral("xcb"), QStringLiteral("wayland")};
    QStringList reasons;
    for (const QString &platform : std::as_const(platforms)) {
        QString why;
        if (platform == QLatin1String("xcb"))
            why = xUnreachable();
        else if (platform.startsWith(QLatin1String("wayland")))
            why = waylandUnreachable();
        else
            return {}; // needs no desktop session
        if (why.isEmpty())
            return {};
        if (!reasons.contains(why))
            reasons.append(why);
    }
    return QStringLiteral("Kestrune needs a graphical desktop session, and none was found: %1. Start Kestrune from "
                          "your desktop, or set DISPLAY or WAYLAND_DISPLAY to the display to use.")
        .arg(reasons.join(QStringLiteral("; ")));
}

} // namespace kestrune::DisplayCheck
