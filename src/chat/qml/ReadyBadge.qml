import QtQuick
import Kestrune

// The small "Ready" sign of an empty chat. Its dot takes two breaths when the badge shows, then
// rests: breathing for as long as the badge shows, it would redraw the window for as long as
// the chat stays empty, a core kept busy on a machine that draws without a GPU.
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
            objectName: "readyDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 5
            height: 5
            radius: 2.5
            color: ChatColors.alpha(ChatColors.green, 0.6)
            property real pulse: 0 // 0 at rest, 1 at the top of the breath
            scale: 0.9 + 0.4 * pulse
            opacity: 1 - 0.5 * pulse

            SequentialAnimation on pulse {
                objectName: "readyBreath"
                running: root.visible
                loops: 2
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
