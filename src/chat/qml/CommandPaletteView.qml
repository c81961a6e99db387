import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Shapes
import QtQuick.Window
import Kestrune

// The whole content of one chat window: header, transcript, cards and banners, chips and the
// input bar. It takes files and folders dropped anywhere on it. Its objects (the chat's view
// model, folder store, dictation and the rest) are given by a test, or made here for `session`.
ColumnLayout {
    id: root

    objectName: "commandPaletteView"
    property string sessionId: ""
    property var session: undefined
    property var controller: null
    property ChatWindowObjects objects: null
    readonly property bool isDragOver: dropArea.containsDrag
    readonly property var hostWindow: Window.window

    spacing: 0
    Layout.minimumWidth: 500
    Layout.minimumHeight: 300
    // The chat window's opening size; the window's frame resizes the view with the window.
    width: 680
    height: 480

    Component {
        id: objectsMaker
        ChatWindowObjects {}
    }

    Component.onCompleted: {
        if (!root.objects)
            root.objects = objectsMaker.createObject(root, { "session": root.session, "host": root.controller })
        if (root.hostWindow)
            root.objects.setHostWindow(root.hostWindow)
    }
    onHostWindowChanged: if (root.objects && root.hostWindow) root.objects.setHostWindow(root.hostWindow)

    Loader {
        id: content
        active: root.objects !== null
        Layout.fillWidth: true
        Layout.fillHeight: true
        sourceComponent: column

        DropArea {
            id: dropArea
            objectName: "dropArea"
            anchors.fill: parent
            keys: ["text/uri-list"]
            onEntered: (drag) => { drag.accepted = drag.hasUrls }
            onDropped: (drop) => {
                if (!drop.hasUrls || !root.objects.context.handleDroppedUrls(drop.urls)) {
                    drop.accepted = false
                    return
                }
                drop.acceptProposedAction()
            }
        }

        // While files are dragged over the window.
        Item {
            id: overlay
            objectName: "dropOverlay"
            anchors.fill: parent
            anchors.margins: 4
            visible: root.isDragOver
            enabled: false
            z: 10

            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.06)
            }
            Shape {
                anchors.fill: parent
                ShapePath {
                    id: dash
                    readonly property real r: 12
                    readonly property real w: overlay.width - 1
                    readonly property real h: overlay.height - 1
                    strokeColor: Theme.accent
                    strokeWidth: 2
                    fillColor: "transparent"
                    strokeStyle: ShapePath.DashLine
                    dashPattern: [4, 2]
                    dashOffset: 0
                    capStyle: ShapePath.FlatCap
                    joinStyle: ShapePath.MiterJoin
                    miterLimit: 10
                    startX: 1 + r
                    startY: 1
                    PathLine { x: 1 + dash.w - dash.r - 1; y: 1 }
                    PathArc { x: dash.w; y: 1 + dash.r; radiusX: dash.r; radiusY: dash.r }
                    PathLine { x: dash.w; y: dash.h - dash.r }
                    PathArc { x: dash.w - dash.r; y: dash.h; radiusX: dash.r; radiusY: dash.r }
                    PathLine { x: 1 + dash.r; y: dash.h }
                    PathArc { x: 1; y: dash.h - dash.r; radiusX: dash.r; radiusY: dash.r }
                    PathLine { x: 1; y: 1 + dash.r }
                    PathArc { x: 1 + dash.r; y: 1; radiusX: dash.r; radiusY: dash.r }
                }
            }
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "arrow.down.doc"
                    size: 22
                    color: Theme.secondaryText
                }
                Label {
                    text: "Drop files, images, or folders"
                    font: Theme.caption
                    color: Theme.secondaryText
                }
            }
        }
    }

    FileDialog {
        id: attachDialog
        objectName: "attachDialog"
        // Given, not looked up: the view is made before it is put in its window, so the dialog
        // would find no window of its own, and one drawn inside the window does not open then.
        parentWindow: root.hostWindow
        title: "Attach Files"
        acceptLabel: "Attach"
        fileMode: FileDialog.OpenFiles
        currentFolder: root.objects ? root.objects.context.attachFolder : ""
        onAccepted: root.objects.context.attachChosen(selectedFiles)
    }

    Connections {
        target: root.objects ? root.objects.context : null
        function onAttachDialogRequested() {
            attachDialog.open()
            if (!attachDialog.visible)
                root.objects.context.attachDialogFailed(root.hostWindow !== null)
        }
    }

    Connections {
        target: root.objects
        function onFocusRequested() {
            if (!content.item)
                return
            content.item.focusField()
            content.item.scrollToEnd()
        }
    }

    Component {
        id: column

        ColumnLayout {
            id: chat
            readonly property ChatViewModel viewModel: root.objects.viewModel

            function focusField() { inputBar.focusField() }
            function scrollToEnd() { transcript.scrollToEnd() }

            spacing: 0

            // The field takes the focus shortly after the window shows, unless a call that came
            // meanwhile has taken the keys to its card.
            Timer {
                interval: ViewEnvironment.scaled(150)
                running: true
                onTriggered: if (!chat.viewModel.runs.hasPendingConfirmation) inputBar.focusField()
            }

            // Nested layouts fill both ways unless told otherwise; only the transcript grows.
            ChatHeader {
                objects: root.objects
                Layout.fillWidth: true
                Layout.fillHeight: false
            }
            Divider { color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.15) }

            ChatTranscript {
                id: transcript
                objectName: "chatTranscript"
                viewModel: chat.viewModel
                Layout.fillWidth: true
                Layout.fillHeight: true
            }

            // Below the transcript, in this order: a task left for the user, the tool call
            // waiting for consent, the error, the finished run. Each draws its own band.
            PendingTaskBanner {
                Layout.fillWidth: true
            }

            // Made while a call waits, so that a screen reader hears nothing of a hidden card.
            Loader {
                active: chat.viewModel.runs.hasPendingConfirmation
                visible: active
                Layout.fillWidth: true
                sourceComponent: ToolApprovalCard {
                    toolName: chat.viewModel.runs.pendingToolName
                    toolInput: chat.viewModel.runs.pendingToolInput
                    confirmationId: chat.viewModel.runs.pendingToolUseId
                    allowArmed: chat.viewModel.arming.armed
                    onAllowed: chat.viewModel.approve()
                    onDenied: chat.viewModel.runs.deny()
                }
            }

            ChatErrorBanner {
                Layout.fillWidth: true
                text: chat.viewModel.errorMessage
                onClosed: chat.viewModel.clearError()
                onTextChanged: outcome.say(text)
            }

            TaskDoneBanner {
                id: doneBanner
                Layout.fillWidth: true
                viewModel: chat.viewModel
                onShownChanged: if (shown) outcome.say(message)
            }

            // How a run went, said without moving the keys from the field they go back to:
            // the error, a tool call refused or failed, the end of the answer. The window's one
            // notification: every outcome in the window is said through it (Outcomes.say).
            SpokenNotice {
                id: outcome
                objectName: "outcomeNotice"
            }
            Connections {
                target: chat.viewModel.runs
                function onToolCallFailed(words) { outcome.say(words) }
            }

            ContextChipRows {
                objectName: "chipRows"
                context: root.objects.context
                Layout.fillHeight: false
                // The next keys go to the message, not nowhere.
                onChipRemoved: inputBar.focusField()
            }

            Divider { color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.15) }

            ChatInputBar {
                id: inputBar
                objects: root.objects
                onStopped: doneBanner.stopped = true
            }
        }
    }
}
