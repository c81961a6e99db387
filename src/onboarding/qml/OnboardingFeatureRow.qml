import QtQuick
import QtQuick.Layouts
import Kestrune

// A symbol in its colour and a line of text: the welcome list and the example requests.
RowLayout {
    property string symbol
    property color tint: Theme.secondaryText
    property alias text: label.text
    property alias font: label.font

    spacing: Theme.spacingL

    Item {
        Layout.preferredWidth: 18
        Layout.preferredHeight: 14
        Icon {
            anchors.centerIn: parent
            name: symbol
            color: tint
            size: 14
        }
    }
    Text {
        id: label
        textFormat: Text.PlainText
        Layout.fillWidth: true
        font: Theme.callout
        color: Theme.secondaryText
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
