/*
 * Keeps one process-wide tool list, created on first use; installing replaces it whole, and
 * readers get a copy.
 */
#include "agent/InjectedTools.h"

namespace kestrune {

namespace {

QList<ToolPtr> &installed()
{
    static QList<ToolPtr> tools;
    return tools;
}

} // namespace

void installInjectedTools(QList<ToolPtr> tools)
{
    installed() = std::move(tools);
}

QList<ToolPtr> injectedTools()
{
    return installed();
}

} // namespace kestrune
