import QtQuick
import QtQuick.Window
import Kestrune

// The chat window's own background: frosted where a compositor blends windows, and the
// handle that moves the window when its background is dragged. It hosts the chat view.
Rectangle {
    id: frame

    property url viewSource
    property var viewProperties: ({})

    color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.92)

    DragHandler {
        target: null
        onActiveChanged: if (active && frame.Window.window) frame.Window.window.startSystemMove()
    }

    Loader {
        id: content
        objectName: "chatView"
        anchors.fill: parent
        Component.onCompleted: setSource(frame.viewSource, frame.viewProperties)
    }
}
