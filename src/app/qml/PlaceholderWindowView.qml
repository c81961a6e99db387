import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The content of a utility window whose own view is not built yet: its heading, a note and,
// for the welcome and tutorial windows, the button that finishes them.
Rectangle {
    id: root

    property string heading: ""
    property string message: ""
    property string doneText: ""
    property string doneNotification: ""

    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacingXL * 2
        spacing: Theme.spacingL

        Label {
            objectName: "heading"
            textFormat: Text.PlainText
            text: root.heading
            font: Theme.headline
            color: Theme.primaryText
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "message"
            textFormat: Text.PlainText
            text: root.message
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        ThemedButton {
            objectName: "doneButton"
            visible: root.doneText.length > 0
            text: root.doneText
            highlighted: true
            Layout.alignment: Qt.AlignHCenter
            onClicked: NotificationCenter.post(root.doneNotification)
        }
    }
}
