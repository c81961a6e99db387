import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A run's status in the activity window, the same in the list and the header: a spinner
// while it runs, else a check or a warning mark.
Item {
    id: root

    property string status
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color green: Theme.dark ? "#30d158" : "#248a3d"

    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.Graphic
    Accessible.name: status === "running" ? "Running" : status === "done" ? "Completed" : "Error"
    BusyIndicator {
        anchors.fill: parent
        visible: root.status === "running"
        running: visible
        padding: 0
        palette.dark: Theme.secondaryText // the Basic style draws its dots in this colour
        Accessible.ignored: true // the status item says it
    }
    Icon {
        anchors.fill: parent
        visible: root.status !== "running"
        name: root.status === "done" ? "checkmark.circle.fill" : "exclamationmark.circle.fill"
        color: root.status === "done" ? root.green : root.red
        size: 16
    }
}
