import QtQuick
import Kestrune

// The ring drawn round the control with the keyboard focus (FocusRing.cpp places it): a line in
// the text colour, which stands out from the window in both palettes, and inside it a line in
// the window's colour, which parts it from a filled control whatever the fill.
Rectangle {
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: Math.max(0, parent.radius - 2)
        color: "transparent"
        border.width: 1
        border.color: Theme.background
    }
}
