#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Runs this test program again as another user (nobody), for what only a user who is not root
// shows: file permissions bind them, and root's files are not theirs. That user may not reach
// the program where it was built (a home folder of mode 0700 is usual), so a copy of it, with
// kestrune-supervise beside it when there is one, runs from a temporary folder every user can
// reach. The child has a home of its own there (HOME, the XDG folders and TMPDIR), no session
// bus, and no promise of what the machine offers (KESTRUNE_TEST_MACHINE_OFFERS): it is not root.
namespace kestrune::test::AnotherUser {

// How the child ended and what it wrote.
struct Run {
    bool exited = false; // it ran and exited by itself, whatever its code
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    QString failure; // why it did not run or did not end: empty when it exited

    // Everything above, for a test's log.
    QString describe() const;
};

// Whether this process may run a child as another user: it runs as root.
bool isPossible();
QString name();
uid_t uid();
gid_t gid();

// Runs a copy of this program with `arguments` as the other user and waits for it to end, at
// most `timeoutMs` (scaled), with `extra` added to its environment.
Run run(const QStringList &arguments, const QProcessEnvironment &extra = {}, int timeoutMs = 60000);

// Runs the current test function (its data row included) as the other user, and ends the case
// with the child's verdict: passed, skipped with its reason, or failed with its output.
void runThisCase();

} // namespace kestrune::test::AnotherUser

// For a case that only a user who is not root can test (file permissions do not bind root):
// run as root, the case runs in a child as another user and its verdict is this case's; run as
// anyone else, the case goes on here.
#define KESTRUNE_AS_ANOTHER_USER_WHERE_ROOT()                                                                          \
    do {                                                                                                               \
        if (::kestrune::test::AnotherUser::isPossible()) {                                                             \
            ::kestrune::test::AnotherUser::runThisCase();                                                              \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
