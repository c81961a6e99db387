#pragma once

#include "core/Tool.h"

#include <QList>

namespace kestrune {

// Built-in tools whose code lives above the agent (the scheduled-task tool works through the
// scheduler). Their layer installs them at launch; every executor made afterwards offers them
// beside the other built-in tools. Main thread.
void installInjectedTools(QList<ToolPtr> tools);
QList<ToolPtr> injectedTools();

} // namespace kestrune
