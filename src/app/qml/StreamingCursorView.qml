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

    // Only while on screen: a hidden cursor costs nothing. The fade is drawn by the renderer
    // alone: an animated property would make the window lay out, and look for what the pointer
    // is over, sixty times a second for as long as a reply streams.
    SequentialAnimation {
        running: cursor.visible
        loops: Animation.Infinite
        OpacityAnimator { target: cursor; from: 1; to: 0; duration: 500; easing.type: Easing.InOutQuad }
        OpacityAnimator { target: cursor; from: 0; to: 1; duration: 500; easing.type: Easing.InOutQuad }
    }
}
