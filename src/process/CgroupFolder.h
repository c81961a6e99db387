#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// What Kestrune does to one folder of the cgroup v2 hierarchy and the folders below it (see
// TreeCgroup). Any thread.
namespace kestrune::CgroupFolder {

// A small file of cgroupfs or /proc; empty when it cannot be read. Capped at 4 MiB.
QByteArray read(const QString &path);
// Writes `text` in one write; false when the file cannot be opened or takes less.
[[nodiscard]] bool write(const QString &path, QByteArrayView text);

// Some process runs in `folder` or below (zombies do not count); false once the folder is gone.
bool populated(const QString &folder);
// Every cgroup below `folder`, deepest last. A tree may make cgroups below its own and move
// processes there; cgroupfs has no links to follow.
QStringList below(const QString &folder);

// The processes of `folder` and below as this process sees them. One in a pid namespace this
// process cannot see is listed by the kernel as 0: it is counted, never named.
struct Processes {
    QList<pid_t> seen;
    int unseen = 0;
};
Processes processes(const QString &folder);

enum class Kill {
    Sent, // every process in it and below has been sent SIGKILL
    Unseen, // some could not be named (another pid namespace): they were not signalled; the folder is thawed
};
// Every process in `folder` and below, now: SIGKILL, also to those forked meanwhile. With
// `killFile`, through `cgroup.kill`, which the kernel acts on whole; without it or where it is
// missing (kernels before 5.14), the folder is frozen while its processes are listed and killed,
// and thawed again. A process is never signalled by an id that is not its own: a listed 0 sent
// to kill() would end the caller's own process group.
Kill kill(const QString &folder, bool killFile);

// Removes `folder` and every cgroup below it, deepest first; true once `folder` is gone. A
// cgroup is removed only once nothing runs in it or below.
bool remove(const QString &folder);

// Waits until no process runs in any of `folders`, or `deadline` has passed; true when none runs.
bool waitEmptied(const QStringList &folders, QDeadlineTimer deadline);

} // namespace kestrune::CgroupFolder
