import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Kestrune

// A task an earlier run left for the user. Dismiss removes it for good, in every window.
Rectangle {
    id: root

    readonly property PendingHumanActionModel model: PendingHumanActionModel {}

    objectName: "pendingTaskBanner"
    visible: model.present
    implicitWidth: 480
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: ChatColors.alpha(ChatColors.orange, 0.07)

    // Another window, or the agent, may have changed the task while this one was in the back.
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        function onActiveChanged() {
            if (root.Window.window.active)
                root.model.reload()
        }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        Icon {
            name: "clock.badge.exclamationmark"
            color: ChatColors.orange
            size: 16
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: qsTr("Pending task")
                font.family: Theme.caption.family
                font.pointSize: Theme.caption.pointSize
                font.weight: Font.DemiBold
                color: Theme.primaryText
            }
            Text {
                objectName: "pendingBlocker"
                Layout.fillWidth: true
                text: root.model.blockerDescription
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.caption2
                color: Theme.secondaryText
            }
        }
        ThemedButton {
            objectName: "dismissPendingButton"
            text: qsTr("Dismiss")
            font: Theme.caption2
            leftPadding: 8
            rightPadding: 8
            topPadding: 2
            bottomPadding: 2
            background.implicitWidth: 0
            background.implicitHeight: 0
            onClicked: root.model.dismiss()
        }
    }
}
