import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// A file or image attached to the message being composed, with a button to remove it.
Rectangle {
    id: root

    property string fileName
    property bool isImage: false
    // The chip's own symbol, label and colours; the folder chip changes them.
    property string symbol: isImage ? "photo" : "doc"
    property color symbolColor: Theme.secondaryText
    property string label: fileName
    property string helpText: fileName
    property string removeLabel: qsTr("Remove %1").arg(fileName)
    property color fill: Theme.primaryText
    property real restOpacity: 0.10
    property real hoverOpacity: 0.16
    property color removeHoverColor: Theme.secondaryText
    readonly property bool hovered: hover.hovered

    signal removeRequested()

    objectName: "attachmentChip"
    implicitWidth: Math.min(row.implicitWidth + 16, 220)
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: ChatColors.alpha(fill, hovered ? hoverOpacity : restOpacity)
    Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }

    HoverHandler { id: hover }
    ThemedToolTip {
        shown: root.hovered
        text: root.helpText
    }

    Row {
        id: row
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 16)
        spacing: 4

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            color: root.symbolColor
            size: 11
        }
        Text {
            objectName: "chipLabel"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 220 - 16 - 11 - 12 - 8)
            text: root.label
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font: Theme.caption2
            color: Theme.primaryText
        }
        AbstractButton {
            id: remove
            objectName: "chipRemoveButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 12
            implicitHeight: 12
            Accessible.role: Accessible.Button
            Accessible.name: root.removeLabel
            onClicked: root.removeRequested()
            contentItem: Icon {
                name: "xmark.circle.fill"
                color: root.hovered ? root.removeHoverColor : Theme.tertiaryText
                size: 11
            }
            // Nothing of its own but the keyboard's focus ring.
            background: Rectangle {
                radius: width / 2
                color: "transparent"
            }
        }
    }
}
