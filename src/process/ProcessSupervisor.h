#pragma once

#include <QString>
#include <chrono>

class QProcess;

// Runs a child under kestrune-supervise, the helper built beside the application: it ends the
// child's whole tree (grandchildren started through `npx` or `bash -c` included) when the
// application ends, however it ends, which the parent-death signal alone cannot do. The helper
// leads a group of its own (the started process's id) and runs the child in another, so that
// the child's tree cannot signal it through its group; it owns every stop of the tree:
// ProcessTree::TreeStop asks it, never a group. It marks the tree for OrphanReaper, which ends
// what the tree leaves should the helper itself be stopped or killed, where the application has
// installed it (OrphanReaper.h says what goes without).
namespace kestrune::ProcessSupervisor {

struct Options {
    // Between SIGTERM and SIGKILL when the application dies, the child ends (without
    // keepBackground), or a stop asked for no grace of its own.
    std::chrono::milliseconds grace {2000};
    // Background jobs of the child may outlive its end (but not the application); its exit
    // status is written to `statusFd` when it ends. Without it the rest of the tree ends with
    // the child.
    bool keepBackground = false;
    int statusFd = -1;
};

// The helper's path, found once beside the running program; empty when it is missing (logged
// once as a warning: children then run as before, protected only by the parent-death signal).
QString program();

// Makes `process` start the helper, which starts the program and arguments set on `process`.
// Call after setProgram()/setArguments() and before start(); the child modifier must still put
// the child in a process group of its own (ProcessTree::prepareChild). Ties the tree to a cgroup
// of its own where TreeCgroup is set up; changes nothing of this process. False, and `process`
// unchanged, when the helper is missing.
bool wrap(QProcess &process, const Options &options);

} // namespace kestrune::ProcessSupervisor
