import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The diagnostic centre's flat button: a symbol, a text or both in one tint, a hover help.
AbstractButton {
    id: plain
    property string symbol
    property color tint: Theme.secondaryText
    property int symbolSize: 12
    property string tip
    Accessible.name: text.length > 0 ? text : tip
    padding: 2
    focusPolicy: Qt.StrongFocus
    contentItem: Row {
        spacing: 4
        Icon {
            visible: plain.symbol.length > 0
            name: plain.symbol
            size: plain.symbolSize
            color: plain.tint
            opacity: plain.enabled ? 1 : 0.35
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: plain.text.length > 0
            textFormat: Text.PlainText
            text: plain.text
            font: Theme.caption
            color: plain.tint
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: 4
        color: plain.hovered ? Theme.hover : "transparent"
    }
    ThemedToolTip {
        text: plain.tip
        shown: plain.hovered && plain.tip.length > 0
    }
}
