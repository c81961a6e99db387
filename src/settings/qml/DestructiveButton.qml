import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// The button of a confirmation that performs the change it warns about, drawn in red.
ThemedButton {
    id: control

    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        font: control.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: control.enabled ? 1 : 0.5
    }
    background: Rectangle {
        implicitWidth: 88
        implicitHeight: 30
        radius: Theme.cornerRadius + 2
        color: control.down ? Qt.darker(control.red, 1.15) : (control.hovered ? Qt.lighter(control.red, 1.06) : control.red)
    }
}
