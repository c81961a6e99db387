import QtQuick
import Kestrune

// The blinking bar at the end of a reply that is still arriving.
Text {
    id: cursor
    objectName: "streamingCursor"
    text: "|"
    color: Theme.accent
    font.family: Theme.body.family
    font.pointSize: Theme.body.pointSize
    font.weight: Font.Medium
    Accessible.ignored: true

    SequentialAnimation on opacity {
        // Only while on screen: a hidden cursor costs nothing.
        running: cursor.visible
        loops: Animation.Infinite
        NumberAnimation { from: 1; to: 0; duration: 500; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 0; to: 1; duration: 500; easing.type: Easing.InOutQuad }
    }
}
