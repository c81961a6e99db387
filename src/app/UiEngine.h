#pragma once

class QQmlEngine;

namespace kestrune::UiEngine {

// The one QML engine of the process: controls in the Basic style themed by Theme.qml, the
// Kestrune module importable from the resources, the symbol images under image://icon/.
// Made on first use, on the main thread, after the QApplication. Programs that use it import
// the static module with Q_IMPORT_QML_PLUGIN(KestrunePlugin).
QQmlEngine &shared();

// Gives back what closed windows left behind: the script heap's garbage, the compiled views no
// window uses any more, and the allocator's free pages. Nothing when no view was ever made.
void releaseUnused();

} // namespace kestrune::UiEngine
