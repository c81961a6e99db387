import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The diagnostic centre's whole content: the health report with the recurring log errors, the
// chat with the diagnostic assistant (its approval card, error banner and input), and the
// footer with the bug report and the log file. All state lives in the view model.
Rectangle {
    id: root

    required property DiagnosticCentreViewModel viewModel
    readonly property bool isInputFocused: inputBar.inputFocused
    readonly property color quaternaryText: ChatColors.alpha(Theme.primaryText, 0.25)

    implicitWidth: 650
    implicitHeight: 700
    color: Theme.background

    Component.onCompleted: viewModel.health.runDiagnostics()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        DiagnosticHealthPanel {
            health: root.viewModel.health
            Layout.fillWidth: true
        }

        Divider {}

        // ---- chat -----------------------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 6
            Icon {
                name: "wrench.and.screwdriver.fill"
                size: 12
                color: ChatColors.orange
                Accessible.ignored: true
            }
            Text {
                text: qsTr("Diagnostic Chat")
                Accessible.role: Accessible.Heading
                Accessible.name: text
                font: Theme.caption
                color: Theme.secondaryText
            }
            Item { Layout.fillWidth: true }
            Row {
                objectName: "workingIndicator"
                visible: root.viewModel.chat.isStreaming
                spacing: 4
                Rectangle {
                    width: 5
                    height: 5
                    radius: 2.5
                    color: ChatColors.green
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: qsTr("Working...")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pointSize: Theme.caption.pointSize - 1
                    color: Theme.secondaryText
                }
            }
        }

        Divider { opacity: 0.2 }

        ListView {
            id: transcript
            objectName: "transcript"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 16
            model: root.viewModel.chat.transcript
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            header: Item { width: transcript.width; height: 10 }
            delegate: ChatMessageRow {
                x: 16
                width: transcript.width - 32
            }
            footer: Item {
                width: transcript.width
                height: streamingDisplay.height + 10 + (streamingDisplay.height > 0 ? transcript.spacing : 0) + 1
                Item {
                    id: streamingDisplay
                    y: transcript.count > 0 ? transcript.spacing : 0
                    x: 16
                    width: transcript.width - 32
                    height: streamingBlock.visible ? streamingBlock.implicitHeight
                          : typing.visible ? typing.implicitHeight : 0

                    RowLayout {
                        id: streamingBlock
                        objectName: "streamingBlock"
                        visible: root.viewModel.chat.isStreaming && root.viewModel.chat.streamingText.length > 0
                        width: parent.width - 24
                        spacing: 8
                        Rectangle {
                            Layout.preferredWidth: 2
                            Layout.fillHeight: true
                            radius: 1
                            color: ChatColors.alpha(Theme.accent, 0.35)
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            MarkdownTextView {
                                Layout.fillWidth: true
                                text: root.viewModel.chat.streamingText
                            }
                            StreamingCursorView {
                                Layout.alignment: Qt.AlignBottom
                                growth: root.viewModel.chat.streamingText.length
                            }
                        }
                    }
                    TypingIndicatorView {
                        id: typing
                        objectName: "thinking"
                        visible: root.viewModel.chat.isStreaming && !streamingBlock.visible
                    }
                }
            }

            function scrollToEnd() {
                if (count > 0)
                    positionViewAtEnd()
            }
        }

        Timer {
            id: initialScroll
            interval: 100
            running: true
            onTriggered: transcript.scrollToEnd()
        }
        Timer {
            id: followScroll
            interval: 50
            onTriggered: transcript.scrollToEnd()
        }
        Connections {
            target: root.viewModel.chat
            function onScrollTokenChanged() { followScroll.restart() }
            function onIsStreamingChanged() {
                if (!root.viewModel.chat.isStreaming)
                    refocus.restart()
            }
        }
        Timer {
            id: refocus
            interval: 50
            onTriggered: inputBar.focusInput()
        }

        DiagnosticApprovalCard {
            chat: root.viewModel.chat
            Layout.fillWidth: true
        }

        DiagnosticErrorBanner {
            chat: root.viewModel.chat
            Layout.fillWidth: true
        }

        Divider { opacity: 0.2 }

        DiagnosticInputBar {
            id: inputBar
            chat: root.viewModel.chat
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 10
            Layout.bottomMargin: 10
        }

        Divider {}

        // ---- footer ---------------------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 12
            DiagnosticButton {
                objectName: "reportButton"
                symbol: "envelope"
                text: qsTr("Submit Report via Email")
                tip: qsTr("Compose an email with diagnostic data attached")
                onClicked: root.viewModel.composeBugReport()
            }
            DiagnosticButton {
                objectName: "logButton"
                symbol: "doc.text"
                text: qsTr("View Log File")
                tip: qsTr("Open the diagnostic log file in the file manager")
                onClicked: root.viewModel.openLogFile()
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "versionLabel"
                textFormat: Text.PlainText
                text: root.viewModel.versionLabel
                font.pointSize: Theme.caption.pointSize - 1
                color: root.quaternaryText
            }
        }
    }
}