import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The message field and its controls: grant folders, attach files, dictate, and send (stop
// while a reply streams).
Item {
    id: bar

    required property ChatWindowObjects objects
    readonly property ChatViewModel viewModel: objects.viewModel
    readonly property VoiceChatCoordinator voice: objects.voice
    readonly property ChatContextItems context: objects.context
    readonly property string voiceState: voice ? voice.voiceState : "idle"
    // Blanks count as content here; sending them alone still sends nothing.
    readonly property bool hasContent: viewModel.composer.inputText.length > 0 || viewModel.composer.attachmentCount > 0
    readonly property bool fieldFocused: field.activeFocus
    readonly property color red: ChatColors.red

    // The user stopped the reply (its banner says so).
    signal stopped()

    function focusField() {
        if (field.enabled)
            field.forceActiveFocus()
    }

    implicitHeight: background.implicitHeight + 12
    Layout.fillWidth: true

    // After a reply ends the caret goes back to the field.
    Timer {
        id: refocus
        interval: ViewEnvironment.scaled(50)
        onTriggered: bar.focusField()
    }
    Connections {
        target: bar.viewModel.runs
        function onIsStreamingChanged() {
            if (!bar.viewModel.runs.isStreaming)
                refocus.start()
        }
    }

    // The glow around the bar while the field has the focus.
    Rectangle {
        anchors.fill: background
        anchors.margins: -3
        radius: 13
        color: "transparent"
        border.width: 3
        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, bar.fieldFocused ? 0.15 : 0)
        Behavior on border.color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }

    Rectangle {
        id: background
        objectName: "inputBar"
        anchors.fill: parent
        anchors.margins: 6
        implicitHeight: row.implicitHeight + 20
        radius: 10
        color: Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g, Theme.controlBackground.b, 0.55)

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: 10

            ScrollView {
                id: scroller
                Layout.fillWidth: true
                // One line to five, then it scrolls.
                Layout.preferredHeight: Math.min(field.implicitHeight, fieldMetrics.height * 5 + field.topPadding + field.bottomPadding)
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                TextArea {
                    id: field
                    objectName: "messageField"
                    textFormat: TextEdit.PlainText
                    text: bar.viewModel.composer.inputText
                    placeholderText: "Message\u2026"
                    // Disabled while a reply streams, and drawn so: what is typed then goes nowhere.
                    // While a tool call waits for approval it is read-only instead: a click in it
                    // takes the keys from the card's buttons, and what is then typed stays here
                    // (and goes nowhere) rather than answer the call.
                    placeholderTextColor: readOnly ? ChatColors.alpha(Theme.primaryText, 0.22) : Theme.tertiaryText
                    color: readOnly ? Theme.tertiaryText : Theme.primaryText
                    font: Theme.body
                    wrapMode: TextEdit.Wrap
                    enabled: !bar.viewModel.runs.isStreaming || bar.viewModel.runs.hasPendingConfirmation
                    readOnly: bar.viewModel.runs.isStreaming
                    padding: 0
                    background: null
                    hoverEnabled: true
                    Accessible.name: "Message input"
                    Accessible.description: "Type a message. Shift+Return for a new line."
                    onTextChanged: if (text !== bar.viewModel.composer.inputText) bar.viewModel.composer.inputText = text
                    cursorDelegate: caretComponent
                    // The field's own caret would blink for as long as it has the focus (and
                    // redraw the window each time even when drawn by a delegate): the caret
                    // below blinks instead, as long as it means something. Taking the focus
                    // turns the field's caret on again once the focus change is through, so
                    // it is turned off after that, not from inside it.
                    cursorVisible: false
                    onCursorVisibleChanged: if (cursorVisible) Qt.callLater(field.hideOwnCaret)
                    function hideOwnCaret() { field.cursorVisible = false }

                    Keys.onPressed: (event) => {
                        // An image becomes an attachment; a long paste goes beside the field,
                        // which could not lay it out in time.
                        if (event.matches(StandardKey.Paste) && !field.readOnly
                                && (bar.context.pasteImage() || bar.context.pasteIfLong(false))) {
                            event.accepted = true
                            return
                        }
                        // Tab moves on, as in any field of a form; a tab character sent to the
                        // model is never what was meant.
                        if ((event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab)
                                && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier))) {
                            const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                            const next = field.nextItemInFocusChain(forward)
                            if (next)
                                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                            event.accepted = true
                            return
                        }
                        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                            return
                        if (field.readOnly) {
                            event.accepted = true
                            return
                        }
                        // A Return that ends a composition belongs to the input method.
                        if (field.preeditText.length > 0)
                            return
                        event.accepted = true
                        if (event.isAutoRepeat)
                            return
                        if (event.modifiers & Qt.ShiftModifier) {
                            const start = field.selectionStart
                            field.remove(field.selectionStart, field.selectionEnd)
                            field.insert(start, "\n")
                            field.cursorPosition = start + 1
                            return
                        }
                        bar.voice.submit()
                    }

                    // The middle button pastes the selection: a long one goes beside the field too.
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.MiddleButton
                        onPressed: (mouse) => { mouse.accepted = bar.context.pasteIfLong(true) }
                    }

                    // A disabled field hears no hover end, so its `hovered` can stay on while
                    // a reply streams; nor may the help cover the approval card above it.
                    ThemedToolTip {
                        objectName: "fieldHelp"
                        text: "Shift+Return for a new line"
                        shown: field.hovered && field.enabled && !bar.viewModel.runs.hasPendingConfirmation
                    }
                }
            }

            // The caret blinks while the user works in the field, as the desktop's does, and
            // rests lit once nothing has happened in it for a while (as GNOME's does after ten
            // seconds): a caret blinking for as long as the window stays open redraws the whole
            // window twice a second.
            Component {
                id: caretComponent
                Rectangle {
                    id: caret

                    readonly property int flash: Qt.styleHints.cursorFlashTime
                    property bool lit: true
                    property int blinksLeft: 0

                    function wake() {
                        lit = true
                        if (flash <= 0)
                            return
                        const toggles = Math.ceil(ViewEnvironment.scaled(10000) / (flash / 2))
                        blinksLeft = toggles + toggles % 2 // an even count ends lit
                    }

                    objectName: "caret"
                    width: 1
                    color: Theme.primaryText
                    visible: field.activeFocus && lit
                    Component.onCompleted: wake()

                    Timer {
                        objectName: "caretBlink"
                        interval: Math.max(50, caret.flash / 2)
                        repeat: true
                        running: field.activeFocus && caret.blinksLeft > 0
                        onTriggered: {
                            caret.lit = !caret.lit
                            caret.blinksLeft--
                        }
                    }
                    Connections {
                        target: field
                        function onCursorPositionChanged() { caret.wake() }
                        function onTextChanged() { caret.wake() }
                        function onActiveFocusChanged() { caret.wake() }
                    }
                }
            }

            FontMetrics {
                id: fieldMetrics
                font: Theme.body
            }

            ChatIconButton {
                objectName: "folderButton"
                symbol: "folder.badge.plus"
                symbolSize: 14
                symbolColor: bar.context.folders.length > 0 ? Theme.accent : Theme.secondaryText
                help: bar.context.folderHelp
                Accessible.name: "Add folder"
                onClicked: bar.objects.folderStore.requestAccess()
            }

            ChatIconButton {
                objectName: "attachButton"
                symbol: "paperclip"
                symbolSize: 14
                help: "Attach files"
                Accessible.name: "Attach file"
                onClicked: bar.context.attach()
            }

            AbstractButton {
                id: voiceButton
                objectName: "voiceButton"
                enabled: !bar.viewModel.runs.isStreaming
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.Button
                Accessible.name: bar.voiceState === "recording" ? "Stop voice recording"
                               : bar.voiceState === "finalizing" ? "Cancel transcription" : "Start voice input"
                Accessible.onPressAction: voiceButton.clicked()
                Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) voiceButton.clicked() }
                Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) voiceButton.clicked() }
                onClicked: bar.voice.toggle()
                implicitWidth: voiceRow.implicitWidth + (bar.voiceState === "idle" ? 4 : 8)
                implicitHeight: Math.max(voiceRow.implicitHeight + 4, 19)
                opacity: enabled ? 1 : 0.5

                background: Rectangle {
                    radius: 6
                    color: bar.voiceState === "recording" ? Qt.rgba(bar.red.r, bar.red.g, bar.red.b, 0.10)
                         : bar.voiceState === "finalizing" ? Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.08)
                         : "transparent"
                }
                contentItem: Item {
                    RowLayout {
                        id: voiceRow
                        anchors.centerIn: parent
                        spacing: 4
                        Icon {
                            visible: bar.voiceState === "idle"
                            name: "mic"
                            size: 15
                            color: Theme.secondaryText
                        }
                        // The waveform while recording; made only then, so nothing of it
                        // moves once recording stops.
                        Loader {
                            objectName: "voiceWaveformSlot"
                            active: bar.voiceState === "recording"
                            visible: active
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 15
                            sourceComponent: Component {
                                Item {
                                    VoiceWaveformView { anchors.centerIn: parent }
                                }
                            }
                        }
                        BusyIndicator {
                            visible: bar.voiceState === "finalizing"
                            running: visible
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                        }
                        Label {
                            objectName: "voiceStateText"
                            visible: bar.voiceState !== "idle"
                            textFormat: Text.PlainText
                            text: bar.voiceState === "recording" ? "Recording" : "Transcribing audio\u2026"
                            font: Theme.caption
                            color: bar.voiceState === "recording" ? bar.red : Theme.secondaryText
                        }
                    }
                }

                ThemedToolTip {
                    objectName: "voiceHelp"
                    text: bar.voiceState === "recording" ? "Stop recording"
                        : bar.voiceState === "finalizing" ? "Cancel" : "Voice input"
                    shown: voiceButton.hovered && !voiceCard.speaks
                }
                RichTooltip {
                    id: voiceCard
                    title: "Voice Input"
                    body: "Click to dictate your message. The agent will transcribe your speech in real time."
                    icon: "mic"
                }
            }

            ChatIconButton {
                objectName: "stopButton"
                visible: bar.viewModel.runs.isStreaming
                symbol: "stop.circle.fill"
                symbolSize: 19
                symbolColor: bar.red
                help: "Stop response"
                Accessible.name: "Stop agent"
                onClicked: {
                    bar.viewModel.runs.stop()
                    bar.stopped()
                }
            }

            ChatIconButton {
                objectName: "sendButton"
                visible: !bar.viewModel.runs.isStreaming
                enabled: bar.hasContent
                symbol: "arrow.up.circle.fill"
                symbolSize: 19
                symbolColor: bar.hasContent ? Theme.accent
                                            : Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.3)
                scale: bar.hasContent ? 1.05 : 1.0
                Behavior on scale { SpringAnimation { spring: 4; damping: 0.5 } }
                help: bar.hasContent ? "Send message" : "Type a message to send"
                Accessible.name: "Send message"
                onClicked: bar.viewModel.send()
            }
        }
    }
}
