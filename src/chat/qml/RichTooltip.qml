import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A hover card for a control: put it inside the control. Half a second after the pointer
// enters, a popup with an arrow opens under the control with the title (and symbol) and an
// optional paragraph. The tooltips setting is read at each hover change.
Item {
    id: root

    property string title
    property string body
    property string icon
    readonly property bool isHovering: priv.isHovering
    readonly property bool pending: showTimer.running
    readonly property bool shown: popup.visible

    anchors.fill: parent

    QtObject {
        id: priv
        property bool isHovering: false
    }

    function hoverChanged(hovering) {
        if (!ChatSupport.tooltipsEnabled())
            return
        priv.isHovering = hovering
        showTimer.stop()
        if (!hovering) {
            popup.close()
            return
        }
        showTimer.start()
    }

    HoverHandler {
        id: hover
        onHoveredChanged: root.hoverChanged(hovered)
    }

    Timer {
        id: showTimer
        interval: ChatSupport.scaled(500)
        onTriggered: {
            if (priv.isHovering)
                popup.open()
        }
    }

    Popup {
        id: popup

        readonly property int arrowSize: 6

        objectName: "richTooltipPopup"
        y: root.height + 2
        x: Math.round((root.width - width) / 2)
        topPadding: 12 + arrowSize
        leftPadding: 12
        rightPadding: 12
        bottomPadding: 12
        width: Math.min(300, content.implicitWidth + leftPadding + rightPadding)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.InQuad } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150; easing.type: Easing.OutQuad } }

        contentItem: ColumnLayout {
            id: content
            objectName: "richTooltipContent"
            spacing: 6
            Accessible.role: Accessible.ToolTip
            Accessible.name: "Tooltip: " + root.title

            RowLayout {
                spacing: 6
                Icon {
                    visible: root.icon.length > 0
                    name: root.icon
                    color: Theme.secondaryText
                    size: 12
                }
                Text {
                    text: root.title
                    textFormat: Text.PlainText
                    color: Theme.primaryText
                    font.family: Theme.caption.family
                    font.pointSize: Theme.caption.pointSize
                    font.weight: Font.DemiBold
                }
            }
            Text {
                objectName: "richTooltipBody"
                visible: root.body.length > 0
                Layout.fillWidth: true
                Layout.maximumWidth: 300 - popup.leftPadding - popup.rightPadding
                text: root.body
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: Theme.secondaryText
                font.family: Theme.caption2.family
                font.pointSize: Theme.caption2.pointSize
            }
        }

        background: Item {
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: popup.arrowSize
                radius: 6
                color: Theme.controlBackground
                border.color: Theme.divider
            }
            // The arrow on the top edge, pointing at the control.
            Rectangle {
                width: popup.arrowSize * 2
                height: width
                rotation: 45
                x: Math.round(parent.width / 2 - width / 2)
                y: popup.arrowSize / 2 + 1
                color: Theme.controlBackground
                border.color: Theme.divider
                z: -1
            }
            Rectangle {
                width: popup.arrowSize * 2 + 2
                height: popup.arrowSize
                x: Math.round(parent.width / 2 - width / 2)
                y: popup.arrowSize + 1
                color: Theme.controlBackground
            }
        }
    }
}
