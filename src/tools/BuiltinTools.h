#pragma once

#include "core/Tool.h"

#include <QList>

namespace kestrune::BuiltinTools {

// The built-in tools in the order both executor factories list them, each made with its
// name, description and confirmation flag.
QList<ToolPtr> makeAll();

} // namespace kestrune::BuiltinTools
