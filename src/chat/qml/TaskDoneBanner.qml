import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Kestrune

// A short confirmation after a run has finished, or the user stopped it, with a way to start
// afresh. It slides in from the bottom and fades. A stop shows until the next run starts.
Rectangle {
    id: root

    required property ChatViewModel viewModel
    property bool stopped: false

    readonly property bool shown: viewModel.runs.taskJustCompleted || stopped
    readonly property string message: stopped ? qsTr("Stopped — reply to continue, or start a new chat")
                                              : qsTr("Done — reply to continue, or start a new chat")

    Connections {
        target: root.viewModel.runs
        function onIsStreamingChanged() {
            if (root.viewModel.runs.isStreaming)
                root.stopped = false
        }
    }

    objectName: "taskDoneBanner"
    implicitWidth: 480
    implicitHeight: shown ? row.implicitHeight + 16 : 0
    Behavior on implicitHeight { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
    visible: implicitHeight > 0
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
    clip: true
    color: ChatColors.alpha(root.stopped ? Theme.secondaryText : ChatColors.green, 0.06)

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        spacing: 8

        Icon {
            name: root.stopped ? "stop.circle.fill" : "checkmark.circle.fill"
            color: root.stopped ? Theme.secondaryText : ChatColors.green
            size: 14
        }
        Text {
            objectName: "doneText"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: root.message
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            elide: Text.ElideRight
            font: Theme.caption
            color: Theme.secondaryText
        }
        ThemedButton {
            objectName: "newChatButton"
            text: qsTr("New Chat")
            font: Theme.caption
            leftPadding: 10
            rightPadding: 10
            topPadding: 3
            bottomPadding: 3
            background.implicitWidth: 0
            background.implicitHeight: 0
            onClicked: NotificationCenter.post("openCommandPalette", null, { "forceNew": true })
        }
    }
}
