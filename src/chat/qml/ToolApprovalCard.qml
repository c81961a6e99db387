import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// Stand-in: the tool's name and Allow / Deny.
RowLayout {
    property string toolName
    property var toolInput
    signal allowed()
    signal denied()

    spacing: 8
    Label { text: toolName; color: Theme.primaryText; Layout.fillWidth: true }
    Button { objectName: "denyButton"; text: "Deny"; onClicked: denied() }
    Button { objectName: "allowButton"; text: "Allow"; onClicked: allowed() }
}
