import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The chat's message field (Return sends, Shift+Return breaks the line) with its Send and
// Stop buttons.
RowLayout {
    id: bar

    required property DiagnosticChat chat
    readonly property bool inputFocused: input.activeFocus

    function focusInput() {
        input.forceActiveFocus()
    }

    spacing: 10

    ScrollView {
        id: inputScroll
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(input.implicitHeight, input.lineHeight * 5 + input.topPadding + input.bottomPadding)
        // As wide as the view: sized to its text the field ended after the placeholder,
        // clicks past it reached nothing and the text scrolled sideways.
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        TextArea {
            id: input
            objectName: "inputField"
            readonly property real lineHeight: inputMetrics.height
            // The field's own placeholder would be told to a screen reader as its description,
            // the same words again after its name: this one is drawn only.
            Text {
                objectName: "inputPlaceholder"
                visible: input.length === 0 && input.preeditText.length === 0
                x: input.leftPadding
                y: input.topPadding
                width: input.width - input.leftPadding - input.rightPadding
                text: qsTr("Describe your issue...")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: input.font
                color: Theme.tertiaryText
                Accessible.ignored: true
            }
            textFormat: TextEdit.PlainText
            text: bar.chat.inputText
            onTextChanged: if (text !== bar.chat.inputText) bar.chat.inputText = text
            // Read-only rather than disabled while a call waits for approval: a click here takes
            // the keys from the card's buttons, so that what is typed next cannot answer it.
            enabled: !bar.chat.isStreaming || bar.chat.hasPendingConfirmation
            readOnly: bar.chat.isStreaming
            font: Theme.body
            color: readOnly ? Theme.tertiaryText : Theme.primaryText
            wrapMode: TextEdit.Wrap
            background: null
            padding: 2
            focus: true
            Accessible.name: qsTr("Describe your issue")
            FontMetrics { id: inputMetrics; font: Theme.body }

            Keys.onPressed: (event) => {
                // Tab moves on, as in any field of a form; a tab character sent to the
                // assistant is never what was meant.
                if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                    const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                    const next = input.nextItemInFocusChain(forward)
                    if (next)
                        next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                    event.accepted = true
                    return
                }
                if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                    return
                event.accepted = true
                if (input.readOnly)
                    return
                if (event.modifiers & Qt.ShiftModifier)
                    input.insert(input.cursorPosition, "\n")
                else
                    bar.chat.sendMessage()
            }
        }
    }

    DiagnosticButton {
        objectName: "stopButton"
        visible: bar.chat.isStreaming
        symbol: "stop.circle.fill"
        symbolSize: 22
        tint: ChatColors.red
        tip: qsTr("Stop response")
        Accessible.name: qsTr("Stop response")
        onClicked: bar.chat.stop()
    }
    DiagnosticButton {
        objectName: "sendButton"
        visible: !bar.chat.isStreaming
        enabled: bar.chat.inputText.trim().length > 0
        symbol: "arrow.up.circle.fill"
        symbolSize: 22
        tint: bar.chat.inputText.length > 0 ? Theme.accent : ChatColors.alpha(Theme.secondaryText, 0.3)
        tip: qsTr("Send")
        Accessible.name: qsTr("Send message")
        onClicked: bar.chat.sendMessage()
    }
}
