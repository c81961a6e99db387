#pragma once

#include "core/FileDescriptor.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <thread>

namespace kestrune {

// Where each running Kestrune's instance folder (TreeCgroup) is: a small file per instance in
// the user's runtime folder, `$XDG_RUNTIME_DIR/kestrune/trees/kestrune-<pid>.<random>`, which
// its instance holds locked as long as it runs. The file names the folder and the mount
// namespace it was named in. A lock is the kernel's, the same seen from every pid and time
// namespace: a process id and start time read from /proc are not, and would take a running
// Kestrune in another namespace for a gone one.
//
// At launch, each record nobody holds is a Kestrune killed with its supervisors: what it left is
// ended wherever its cgroup was (a desktop gives each launch a scope of its own), and the folder
// and record are removed. That runs on a thread of its own, bounded in total, so that no window
// waits for it. A record is kept, for a later launch, when its processes could not be ended
// (stuck in the kernel), when this launch cannot see them (another pid namespace, where the
// kernel cannot end a cgroup whole), when they hold this launch or its process group, and when
// its folder cannot be placed here (the hierarchy mounted elsewhere, as in a container that
// shares the runtime folder). Only folders of the launching user are acted on.
//
// Main thread, but for the sweep's own thread.
class TreeRegistry {
public:
    // What a sweep needs to know of this launch.
    struct Launch {
        QString root; // the cgroup v2 mount point
        QString ownFolder; // this process's cgroup, under root
        bool killFile = true; // whether `cgroup.kill` may be used
        std::chrono::milliseconds bound {1000}; // the longest wait for all gone instances' processes
    };

    TreeRegistry() = default;
    TreeRegistry(const TreeRegistry &) = delete;
    TreeRegistry &operator=(const TreeRegistry &) = delete;
    ~TreeRegistry() { finishSweep(); }

    // Opens the registry's folder, made private when missing; false, and why() set, when the
    // runtime folder or one of the registry's folders is missing, a link or open to others.
    bool open();
    bool isOpen() const { return m_folder.get() >= 0; }
    QString why() const { return m_why; }

    // Records `folder` as this instance's under `name`, locked before anyone can see it; false
    // when it cannot be written (a full disk): the sweep still runs.
    [[nodiscard]] bool record(const QByteArray &name, const QString &folder);
    // Removes this instance's record, keeping the registry open.
    void dropRecord();
    // Removes this instance's record and closes the registry.
    void close();

    // Starts ending what instances that no longer run left, on a thread of its own.
    void startSweep(const Launch &launch);
    // Waits for the sweep started last; it gives up on what has not ended within its bound.
    void finishSweep();

private:
    FileDescriptor m_folder;
    FileDescriptor m_record;
    QByteArray m_name;
    QString m_why;
    std::thread m_sweep;
};

} // namespace kestrune
