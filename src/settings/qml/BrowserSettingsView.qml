import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// The Browser pane of the settings window. The window sets paneVisible while the pane's tab is
// current and the window is shown.
Item {
    id: pane

    property bool paneVisible: false

    implicitWidth: 580
    implicitHeight: 520

    Label {
        anchors.centerIn: parent
        text: "Browser"
        color: Theme.secondaryText
    }
}
