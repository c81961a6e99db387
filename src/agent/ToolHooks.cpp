/*
 * Holds one process-wide hooks pointer: installing replaces it, and each lookup returns a shared
 * copy.
 */
#include "agent/ToolHooks.h"

namespace kestrune {

namespace {
ToolHooksPtr &installed()
{
    static ToolHooksPtr hooks;
    return hooks;
}
} // namespace

void installToolHooks(ToolHooksPtr hooks)
{
    installed() = std::move(hooks);
}

ToolHooksPtr installedToolHooks()
{
    return installed();
}

} // namespace kestrune
