#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

class QProcess;

namespace kestrune {

// A cgroup (v2) of one process tree: the kernel counts every process of the tree in it,
// whatever the tree does to its environment, its process groups or its parents, and ends them
// all in one act (`cgroup.kill`, or freeze then kill where the kernel is older than 5.14),
// together with whatever the tree moved into cgroups it made below its own.
//
// The trees of one running Kestrune are folders of one instance folder,
// `kestrune-<pid>.<random>`, made in Kestrune's own cgroup when that is writable: the user's own
// part of the hierarchy under a desktop's service manager, where Kestrune runs in a scope of its
// own or its terminal's. No controller is turned on, so the rule that a cgroup with controllers
// has no processes of its own never applies.
//
// Where each instance folder is, is recorded in the user's runtime folder (TreeRegistry), so
// that the next launch ends what a Kestrune killed with its supervisors left, wherever its
// cgroup was.
//
// Where no cgroup can be had (no cgroup v2, a folder Kestrune may not write) create() returns
// null, and the supervisor, the marks and OrphanReaper hold the tree alone.
class TreeCgroup {
public:
    ~TreeCgroup(); // kills what is left and removes the folders, at once or once they have emptied
    TreeCgroup(const TreeCgroup &) = delete;
    TreeCgroup &operator=(const TreeCgroup &) = delete;

    // Finds the cgroup v2 hierarchy and this process's place in it, records and makes the
    // instance folder and starts ending what gone instances of this user left, on a thread of
    // its own: the launch does not wait for it. Once, at the application's start
    // (app/ProcessHousekeeping; a test's, too): nothing in the process layer calls it. False,
    // and trees go without cgroups, where none can be had.
    static bool setUp();
    static bool isSetUp();
    // The instance folder; empty unless set up.
    static QString instancePath();
    // Why setUp() failed, for the log.
    static QString unavailableReason();

    // A new, empty cgroup for one tree; null unless set up or when the folder cannot be made.
    static std::shared_ptr<TreeCgroup> create();
    // Ties `cgroup` to `process` (the supervisor that moves itself in): it lives as long as the
    // QProcess object, and its end ends what is left of the tree.
    static void attach(QProcess &process, std::shared_ptr<TreeCgroup> cgroup);
    static std::shared_ptr<TreeCgroup> of(const QProcess *process);

    // Whether `pid` (a zombie too) is in this instance's folder or below: a process of one of
    // its trees, or one a tree moved there.
    static bool holdsProcess(qint64 pid);

    // At quit: waits for the launch's ending of what gone instances left (finishBound at most),
    // kills everything in the instance folder and below, waits until it has emptied
    // (finishBound at most) and removes the folders and the record.
    static void finishNow();
    static constexpr std::chrono::milliseconds finishBound {1000};

    // Leaves the freeze-then-kill path in use even where `cgroup.kill` exists (tests).
    static void setKillFileUsed(bool used);

    const QString &path() const { return m_path; }
    // Some process of the tree still runs (zombies do not count), in its folder or below.
    bool isPopulated() const;
    // Every process in it and below, now: SIGKILL, also to those forked meanwhile.
    void kill();
    bool contains(qint64 pid) const;

private:
    explicit TreeCgroup(QString path);
    QString m_path;
};

} // namespace kestrune
