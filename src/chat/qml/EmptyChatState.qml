import QtQuick
import QtQuick.Layouts
import Kestrune

// What a chat without rows shows: its greeting at the top; below, the "Ready" badge, a hint
// when the provider still lacks its key, and one tip.
ColumnLayout {
    id: root

    required property ChatViewModel viewModel

    objectName: "emptyChatState"
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16 + 28
        Layout.topMargin: 14
        spacing: 8

        Rectangle {
            Layout.preferredWidth: 2
            Layout.preferredHeight: greeting.implicitHeight
            radius: 1
            color: ChatColors.alpha(Theme.accent, 0.35)
        }
        Text {
            id: greeting
            objectName: "greetingText"
            Layout.fillWidth: true
            text: root.viewModel.emptyState.greeting
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.description: "Greeting"
            wrapMode: Text.Wrap
            font: Theme.body
            color: Theme.primaryText
        }
    }

    Item { Layout.fillHeight: true; Layout.fillWidth: true }

    ColumnLayout {
        Layout.fillWidth: true
        // Once the tip and the hint are gone nothing in it fills the width, and it is only as
        // wide as the badge: centred, so the badge stays where it was.
        Layout.alignment: Qt.AlignHCenter
        Layout.bottomMargin: 8
        spacing: 12

        ReadyBadge { Layout.alignment: Qt.AlignHCenter }

        Text {
            objectName: "apiKeyHint"
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: !root.viewModel.emptyState.hasApiKey
            text: qsTr("Add an API key in Settings to get started")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.caption
            color: ChatColors.alpha(ChatColors.orange, 0.85)
        }

        TipBanner {
            objectName: "emptyStateTip"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            controller: tipController
        }
    }

    TipBannerController {
        id: tipController
    }
    Connections {
        target: root.viewModel.emptyState
        function onCurrentTipChanged() { tipController.showTip(root.viewModel.emptyState.currentTip) }
    }
    Component.onCompleted: tipController.showTip(root.viewModel.emptyState.currentTip)
}
