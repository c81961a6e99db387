#pragma once

namespace kestrune::DisabledAccessibility {

// Qt 6.4 tells a screen reader that every Qt Quick item is enabled, a disabled one too: a
// message field that takes no typing while a reply streams reads as one that does. This makes
// the text fields and buttons of every view report the disabled state (a field also as not
// editable) while they are disabled. It also names a masked field (an API key's) by its `label`
// property: Qt 6.4 reads it as nameless while a screen reader runs, whatever the view names it.
// A text the view marks as a link reads as a link, not as static text. A drop-down
// says its current choice as its value and text, besides the label that names it. A table's
// cells, column headers and rows show wherever the view has scrolled them. Only with
// the Qt it is built and tested against (6.4; see the source for why), elsewhere it does
// nothing. Installed before any view is loaded; installing twice does nothing more.
void install();

} // namespace kestrune::DisabledAccessibility
