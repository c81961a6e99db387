#pragma once

#include <QString>
#include <chrono>

class QProcess;

// Runs a child under kestrune-supervise, the helper built beside the application: it ends the
// child's whole tree (grandchildren started through `npx` or `bash -c` included) when the
// application ends, however it ends, which the parent-death signal alone cannot do. The helper
// leads the group the child runs in, so the group id is the started process's id, and it owns
// every stop of the tree: ProcessGroup::TreeStop asks it, never the group.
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
// the child in a process group of its own (ProcessGroup::prepareChild). False, and `process`
// unchanged, when the helper is missing.
bool wrap(QProcess &process, const Options &options);

} // namespace kestrune::ProcessSupervisor
