import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Kestrune

// A tool call waiting for consent: what it will do in one line, the warnings of a risky shell
// command, the complete input, and Deny and Allow. Allow has no keyboard shortcut, each card
// answers once, and a new call never arrives armed: Allow takes nothing until the view model
// says the call has been shown long enough. The card takes the keys when a call arrives, named
// by what the call does; Space and Return there do nothing, and Tab goes on to Deny and Allow.
Rectangle {
    id: root

    property string toolName
    property var toolInput: ""
    // Tells one waiting call from the next, so that a new call can be answered again.
    property string confirmationId
    // Whether Allow takes effect yet (the view model's allowArmed).
    property bool allowArmed: true

    signal allowed()
    signal denied()

    readonly property var warnings: ToolApprovalSummary.warnings(toolName, toolInput)
    readonly property bool dangerous: warnings.length > 0
    property bool answered: false

    onConfirmationIdChanged: {
        answered = false
        if (confirmationId !== "")
            Qt.callLater(keys.settle)
    }
    // A card made for a call already waiting takes the keys as one the call arrives at does.
    Component.onCompleted: if (confirmationId !== "") Qt.callLater(keys.settle)
    onToolNameChanged: answered = false
    onToolInputChanged: answered = false

    objectName: "toolApprovalCard"
    implicitWidth: 480
    implicitHeight: column.implicitHeight + 20
    color: ChatColors.alpha(dangerous ? ChatColors.red : ChatColors.orange, 0.07)
    activeFocusOnTab: true
    Accessible.role: Accessible.AlertMessage
    Accessible.name: title.text + ": " + summary.text
    Accessible.description: subtitle.text
    Accessible.focusable: true
    Keys.onPressed: (event) => {
        // The complete input, when the card's line does not say it all, is the Tab stop
        // between the card and Deny, so that it is heard before Allow.
        const plain = !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier))
        const back = event.key === Qt.Key_Backtab
            || (event.key === Qt.Key_Tab && (event.modifiers & Qt.ShiftModifier))
        if (plain && input.readByKeys && event.key === Qt.Key_Tab && !back && root.activeFocus) {
            event.accepted = true
            input.field.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        if (plain && input.field.activeFocus && (back || event.key === Qt.Key_Tab)) {
            event.accepted = true
            if (back)
                root.forceActiveFocus(Qt.BacktabFocusReason)
            else
                denyButton.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        keys.pressed(event)
    }

    ApprovalKeys {
        id: keys
        card: root
        allow: allowButton
        deny: denyButton
    }

    function answer(allow) {
        if (answered || (allow && !allowArmed))
            return
        answered = true
        if (allow)
            allowed()
        else
            denied()
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Icon {
                objectName: "cardSymbol"
                name: root.dangerous ? "exclamationmark.triangle.fill" : "lock.shield"
                color: root.dangerous ? ChatColors.red : ChatColors.orange
                size: 16
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    id: title
                    objectName: "cardTitle"
                    // The card says it in its own name and description.
                    Accessible.ignored: true
                    textFormat: Text.PlainText
                    text: root.dangerous ? qsTr("Potentially dangerous") : qsTr("Permission needed")
                    font.family: Theme.caption.family
                    font.pointSize: Theme.caption.pointSize
                    font.weight: Font.DemiBold
                    color: root.dangerous ? ChatColors.red : Theme.primaryText
                }
                Text {
                    id: subtitle
                    objectName: "cardSubtitle"
                    // The card says it in its own name and description.
                    Accessible.ignored: true
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: root.dangerous ? qsTr("Review the warnings below before approving.")
                                         : qsTr("This action requires your explicit approval.")
                    wrapMode: Text.Wrap
                    font: Theme.caption
                    color: Theme.secondaryText
                }
            }
            Button {
                id: denyButton
                objectName: "denyButton"
                text: qsTr("Deny")
                flat: true
                enabled: !root.answered
                font: Theme.caption
                Accessible.name: text
                onClicked: root.answer(false)
                Keys.onBacktabPressed: (event) => {
                    if (!input.readByKeys) {
                        event.accepted = false
                        return
                    }
                    input.field.forceActiveFocus(Qt.BacktabFocusReason)
                }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: denyButton.text
                    font: denyButton.font
                    color: Theme.secondaryText
                    opacity: denyButton.enabled ? 1 : 0.5
                }
                background: Rectangle {
                    radius: 4
                    color: denyButton.hovered ? Theme.hover : "transparent"
                }
            }
            Button {
                id: allowButton
                objectName: "allowButton"
                text: qsTr("Allow")
                enabled: !root.answered && root.allowArmed
                font: Theme.caption
                Accessible.name: text
                onClicked: root.answer(true)
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: allowButton.text
                    font: allowButton.font
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    opacity: allowButton.enabled ? 1 : 0.6
                }
                background: Rectangle {
                    objectName: "allowBackground"
                    implicitWidth: 56
                    implicitHeight: 22
                    radius: 5
                    color: allowButton.down ? Qt.darker(fill, 1.15) : fill
                    readonly property color fill: root.dangerous ? ChatColors.red : Theme.accent
                }
            }
        }

        Text {
            id: summary
            objectName: "cardSummary"
            Layout.fillWidth: true
            // The card says it in its own name and description.
            Accessible.ignored: true
            text: ToolApprovalSummary.summary(root.toolName, root.toolInput)
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 10
            elide: Text.ElideRight
            font: Theme.caption
            color: Theme.secondaryText
        }

        ColumnLayout {
            objectName: "cardWarnings"
            Layout.fillWidth: true
            Layout.topMargin: 2
            spacing: 3
            visible: root.dangerous

            Repeater {
                model: root.warnings
                delegate: RowLayout {
                    required property string modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 4
                    Icon {
                        name: "exclamationmark.circle.fill"
                        color: ChatColors.red
                        size: 11
                    }
                    Text {
                        objectName: "warning" + index
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: modelData
                        wrapMode: Text.Wrap
                        font: Theme.caption2
                        color: ChatColors.alpha(ChatColors.red, 0.85)
                    }
                }
            }
        }

        ToolInputView {
            id: input
            Layout.fillWidth: true
            toolName: root.toolName
            toolInput: root.toolInput
            // A shell command short enough for the card's line is said whole by the card.
            readByKeys: !summary.text.endsWith(shownText)
        }
    }
}
