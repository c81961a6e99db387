import QtQuick
import Kestrune

// A small breathing "Ready" sign of an empty chat.
Rectangle {
    id: root

    objectName: "readyBadge"
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 6
    radius: height / 2
    color: ChatColors.alpha(Theme.primaryText, 0.07)
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Ready")

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5

        Rectangle {
            id: dot
            anchors.verticalCenter: parent.verticalCenter
            width: 5
            height: 5
            radius: 2.5
            color: ChatColors.alpha(ChatColors.green, 0.6)
            property real pulse: 0 // 0 at rest, 1 at the top of the breath
            scale: 0.9 + 0.4 * pulse
            opacity: 1 - 0.5 * pulse

            SequentialAnimation on pulse {
                loops: Animation.Infinite
                NumberAnimation { from: 0; to: 1; duration: 1800; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 1; to: 0; duration: 1800; easing.type: Easing.InOutQuad }
            }
        }
        Text {
            text: qsTr("Ready")
            color: Theme.tertiaryText
            font: Theme.caption
        }
    }
}
