import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A settings pane's form: grouped sections stacked top to bottom with the default padding on
// every side, scrolling when they are taller than the pane and to the control with the keys.
Flickable {
    id: form

    default property alias sections: column.data

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * Theme.spacingXL
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: form.contentHeight > form.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

    FocusInView { flickable: form }

    ColumnLayout {
        id: column
        x: Theme.spacingXL
        y: Theme.spacingXL
        width: form.width - 2 * Theme.spacingXL
        spacing: Theme.spacingL
    }
}
