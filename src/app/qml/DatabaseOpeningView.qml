import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The window shown while the launch reads the database whole, recovers it or brings it up to
// date: what is happening and why, a bar of how far it has gone, the time left, and Quit.
Rectangle {
    id: root

    property DatabaseOpeningViewModel viewModel

    implicitWidth: 440
    implicitHeight: layout.implicitHeight + 2 * Theme.spacingXXL
    color: Theme.background

    ColumnLayout {
        id: layout

        anchors.fill: parent
        anchors.margins: Theme.spacingXXL
        spacing: Theme.spacingL

        Label {
            objectName: "title"
            textFormat: Text.PlainText
            text: root.viewModel ? root.viewModel.title : ""
            font: Theme.headline
            color: Theme.primaryText
            Accessible.role: Accessible.Heading
            Accessible.name: text
            Layout.fillWidth: true
        }
        Label {
            objectName: "detail"
            textFormat: Text.PlainText
            text: root.viewModel ? root.viewModel.detail : ""
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
        }
        Rectangle {
            id: track

            objectName: "progress"
            readonly property bool known: root.viewModel ? root.viewModel.progressKnown : false
            readonly property real value: root.viewModel ? root.viewModel.progress : 0
            property real sweep: 0

            implicitHeight: 6
            radius: 3
            color: Theme.divider
            clip: true
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Progress"
            Accessible.description: known ? Math.round(value * 100) + "%" : ""
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingS

            Rectangle {
                // How far it has gone; a stage of unknown length shows a short bar that sweeps.
                height: parent.height
                radius: parent.radius
                color: Theme.accent
                width: track.known ? track.width * track.value : track.width / 4
                x: track.known ? 0 : track.sweep * (track.width - width)
            }
            NumberAnimation on sweep {
                from: 0
                to: 1
                duration: 1200
                loops: Animation.Infinite
                running: !track.known && root.visible
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingL

            Label {
                objectName: "timeLeft"
                textFormat: Text.PlainText
                text: root.viewModel && root.viewModel.progressKnown ? root.viewModel.timeLeft : ""
                font: Theme.caption
                color: Theme.secondaryText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
            }
            ThemedButton {
                objectName: "quit"
                text: root.viewModel && root.viewModel.quitting ? "Quitting…" : "Quit"
                enabled: root.viewModel ? !root.viewModel.quitting : false
                focus: true
                Accessible.name: "Quit"
                Accessible.description: "Stops and quits Kestrune; nothing has been changed yet"
                onClicked: root.viewModel.quit()
            }
        }
    }
}
