import QtQuick
import Kestrune

// Three dots that rise and fall in a wave while the agent works without text yet.
Item {
    id: root

    objectName: "typingIndicator"
    implicitWidth: row.implicitWidth
    implicitHeight: 6 + 6 + 6
    Accessible.role: Accessible.Indicator
    Accessible.name: qsTr("Working")

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Repeater {
            model: 3

            delegate: Rectangle {
                id: dot

                required property int index

                width: 6
                height: 6
                radius: 3
                color: ChatColors.alpha(Theme.primaryText, 0.5 * 0.65)
                // At rest 2 below the centre line, at the top of the wave 4 above it. The wave is
                // drawn by the renderer alone: an animated property would make the window lay
                // out, and look for what the pointer is over, sixty times a second.
                y: 2

                SequentialAnimation {
                    // Only while on screen: a hidden indicator costs nothing.
                    running: root.visible
                    loops: Animation.Infinite
                    PauseAnimation { duration: dot.index * 150 }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        YAnimator { target: dot; from: 2; to: -4; duration: 450; easing.type: Easing.InOutQuad }
                        YAnimator { target: dot; from: -4; to: 2; duration: 450; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
    }
}
