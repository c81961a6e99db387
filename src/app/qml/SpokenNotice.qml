import QtQuick
import Kestrune

// A line a screen reader says as it comes, the keys staying where they are: an outcome shown
// beside the control in use (an error, the end of an answer, "Saved"). It shows as a
// notification a moment after it is asked for, so that a change of focus made in the same turn
// (the keys going back to the message field after a run) is said first rather than cut it
// short; words asked for in that moment are said together. It draws nothing.
Item {
    id: root

    // What is said, or was said last.
    property string text

    function say(words) {
        if (!words)
            return
        if (later.running) {
            text = (/[.!?…]$/.test(text) ? text + " " : text + ". ") + words
            return
        }
        visible = false
        text = words
        later.start()
    }

    visible: false
    implicitWidth: 0
    implicitHeight: 0
    Accessible.role: Accessible.Notification
    Accessible.name: text

    Timer {
        id: later
        interval: ViewEnvironment.scaled(150)
        onTriggered: root.visible = true
    }
}
