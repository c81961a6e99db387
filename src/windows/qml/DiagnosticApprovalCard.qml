import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The approval of the call the assistant waits on: its tool and complete input. A new call
// never arrives armed: Allow takes nothing until the chat says the call has been shown long
// enough. The card takes the keys when a call arrives, named by its tool; Space and Return there
// do nothing, and Tab goes on to Deny and Allow.
Rectangle {
    id: card

    required property DiagnosticChat chat

    objectName: "permissionCard"
    visible: card.chat.hasPendingConfirmation
    implicitHeight: cardColumn.implicitHeight + 16
    color: ChatColors.alpha(ChatColors.orange, 0.08)
    activeFocusOnTab: true
    Accessible.role: Accessible.AlertMessage
    Accessible.name: qsTr("Permission needed") + ": " + toolText.text
    Accessible.focusable: true
    Keys.onPressed: (event) => keys.pressed(event)

    ApprovalKeys {
        id: keys
        card: card
        allow: allowButton
        deny: denyButton
    }

    ColumnLayout {
        id: cardColumn
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Icon {
                name: "lock.shield"
                size: 14
                color: ChatColors.orange
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    text: qsTr("Permission needed")
                    font.family: Theme.caption.family
                    font.pointSize: Theme.caption.pointSize
                    font.weight: Font.DemiBold
                    color: Theme.primaryText
                }
                Text {
                    id: toolText
                    objectName: "cardToolName"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    text: qsTr("Tool: ") + card.chat.pendingToolName
                    font.pointSize: Theme.caption.pointSize - 1
                    color: Theme.secondaryText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            DiagnosticButton {
                id: denyButton
                objectName: "denyButton"
                text: qsTr("Deny")
                onClicked: card.chat.denyConfirmation()
            }
            Button {
                id: allowButton
                objectName: "allowButton"
                text: qsTr("Allow")
                enabled: card.chat.allowArmed
                font: Theme.caption
                Accessible.name: text
                topPadding: 3
                bottomPadding: 3
                leftPadding: 12
                rightPadding: 12
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: parent.text
                    font: parent.font
                    color: Theme.accentText
                    horizontalAlignment: Text.AlignHCenter
                    opacity: parent.enabled ? 1 : 0.6
                }
                background: Rectangle {
                    radius: Theme.cornerRadius
                    color: parent.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent
                }
                onClicked: card.chat.approveConfirmation()
            }
        }
        // Made afresh when expanded: a text view keeps drawing only the lines it first showed.
        Loader {
            id: cardInput
            property bool expanded: false
            readonly property int lineCount: item ? item.shownText.split("\n").length : 0
            objectName: "cardInput"
            Layout.fillWidth: true
            sourceComponent: expanded ? fullInput : shortInput
            Connections {
                target: card.chat
                function onPendingConfirmationChanged() {
                    cardInput.expanded = false
                    Qt.callLater(keys.settle)
                }
            }
            Component {
                id: shortInput
                ToolInputView {
                    toolName: card.chat.pendingToolName
                    toolInput: card.chat.pendingToolInput
                    collapsedLines: 3
                }
            }
            Component {
                id: fullInput
                ToolInputView {
                    toolName: card.chat.pendingToolName
                    toolInput: card.chat.pendingToolInput
                    // Every line up to a screenful; a longer input scrolls.
                    collapsedLines: 15
                }
            }
        }
        DiagnosticButton {
            objectName: "showAllButton"
            visible: !cardInput.expanded && cardInput.lineCount > 3
            text: qsTr("Show all")
            tint: Theme.accent
            onClicked: cardInput.expanded = true
        }
    }
}
