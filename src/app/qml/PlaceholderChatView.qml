import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The content of a chat window until the chat view arrives: the header's new-chat, pin and
// activity buttons, and a note.
Item {
    id: root

    property string sessionId: ""
    property var controller: null

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacingXL
        spacing: Theme.spacingL

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingM
            Label {
                text: "Kestrune"
                font: Theme.headline
                color: Theme.primaryText
                Layout.fillWidth: true
            }
            ThemedButton {
                objectName: "newChatButton"
                text: "New Chat"
                onClicked: NotificationCenter.post("openCommandPalette", undefined, { "forceNew": true })
            }
            ThemedButton {
                objectName: "pinButton"
                text: root.controller && root.controller.pinned ? "Unpin" : "Pin"
                onClicked: if (root.controller) root.controller.togglePinned()
            }
            ThemedButton {
                objectName: "activityButton"
                text: "Activity"
                onClicked: NotificationCenter.post("openActivity")
            }
        }

        Label {
            objectName: "placeholderText"
            text: "Chat is not available in this build yet."
            color: Theme.secondaryText
            font: Theme.body
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
