import QtQuick
import Kestrune

// The small "Ready" sign of an empty chat. Its dot rests: breathing for as long as the badge
// shows, it would redraw the window for as long as the chat stays empty, a core kept busy on a
// machine that draws without a GPU, for a sign that says nothing new.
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
            // The breath's resting state.
            scale: 0.9
        }
        Text {
            text: qsTr("Ready")
            color: Theme.tertiaryText
            font: Theme.caption
        }
    }
}
