import QtQuick
import Kestrune

// Three red bars bouncing out of step while the microphone records. They move only while the
// view is on screen: hidden or gone, nothing animates.
Row {
    id: root

    objectName: "voiceWaveform"
    spacing: 2
    Accessible.ignored: true

    Repeater {
        model: [{ "period": 400, "delay": 0 }, { "period": 550, "delay": 130 }, { "period": 350, "delay": 260 }]

        delegate: Rectangle {
            required property var modelData
            anchors.verticalCenter: parent.verticalCenter
            width: 3
            height: 4
            radius: 1.5
            color: ChatColors.red

            SequentialAnimation on height {
                running: root.visible
                loops: Animation.Infinite
                PauseAnimation { duration: modelData.delay }
                SequentialAnimation {
                    loops: Animation.Infinite
                    NumberAnimation { from: 4; to: 13; duration: modelData.period; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 13; to: 4; duration: modelData.period; easing.type: Easing.InOutQuad }
                }
            }
        }
    }
}
