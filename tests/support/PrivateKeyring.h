#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune::test {

// Runs one test function of the current test program again, in a private D-Bus session with
// an unlocked Secret Service of its own, for tests whose accounts other test programs use at
// the same time on the shared keyring (the providers' fixed key accounts).
class PrivateKeyring {
public:
    // True inside the private session that run() started.
    static bool isInside();
    // Whether dbus-run-session and gnome-keyring-daemon are installed.
    static bool isAvailable();
    // Runs `testFunction` of this program in a private session; false, with the program's
    // output in `output`, when it did not pass.
    static bool run(const QString &testFunction, QByteArray *output);

    // The session's default Secret Service collection locked, or unlocked again with its
    // password (gnome-keyring's own call, which needs no prompter window); false when the
    // service refused. The password defaults to that of the session run() starts.
    static bool lockDefaultCollection();
    static bool unlockDefaultCollection(const QByteArray &password = QByteArray());
};

} // namespace kestrune::test
