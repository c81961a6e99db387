#include "app/ProcessHousekeeping.h"

#include "core/DiagnosticLogger.h"
#include "process/OrphanReaper.h"
#include "process/TreeCgroup.h"

#include <csignal>

namespace kestrune {

void ProcessHousekeeping::ignoreBrokenPipes()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

ProcessHousekeeping::ProcessHousekeeping(bool cgroups)
{
    ignoreBrokenPipes();
    // What a killed supervisor leaves comes here, not to init.
    OrphanReaper::install();
    if (!cgroups)
        return;
    // Each tree in a cgroup of its own where one can be had; what a killed earlier Kestrune left
    // in its cgroups is ended here.
    if (!TreeCgroup::setUp())
        DiagnosticLogger::info(QStringLiteral("ProcessSupervisor"),
            QStringLiteral("Process trees are held without cgroups: ") + TreeCgroup::unavailableReason());
}

void ProcessHousekeeping::finishNow()
{
    OrphanReaper::finishNow();
    // Last: whatever of any tree is still there, the kernel ends whole.
    TreeCgroup::finishNow();
}

} // namespace kestrune
