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
    readonly property alias isInputFocused: input.activeFocus
    readonly property color quaternaryText: ChatColors.alpha(Theme.primaryText, 0.25)

    implicitWidth: 650
    implicitHeight: 700
    color: Theme.background

    Component.onCompleted: viewModel.runDiagnostics()

    function statusColor(status) {
        return status === "critical" ? ChatColors.red : status === "warning" ? ChatColors.orange : ChatColors.green
    }
    function statusSymbol(status) {
        return status === "critical" ? "xmark.circle.fill"
             : status === "warning" ? "exclamationmark.circle.fill" : "checkmark.circle.fill"
    }

    component PlainButton: AbstractButton {
        id: plain
        property string symbol
        property color tint: Theme.secondaryText
        property int symbolSize: 12
        property string tip
        Accessible.name: text.length > 0 ? text : tip
        padding: 2
        focusPolicy: Qt.StrongFocus
        contentItem: Row {
            spacing: 4
            Icon {
                visible: plain.symbol.length > 0
                name: plain.symbol
                size: plain.symbolSize
                color: plain.tint
                opacity: plain.enabled ? 1 : 0.35
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                visible: plain.text.length > 0
                textFormat: Text.PlainText
                text: plain.text
                font: Theme.caption
                color: plain.tint
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        background: Rectangle {
            radius: 4
            color: plain.hovered ? Theme.hover : "transparent"
            border.width: plain.visualFocus ? 1 : 0
            border.color: Theme.focusRing
        }
        ThemedToolTip {
            text: plain.tip
            shown: plain.hovered && plain.tip.length > 0
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- health ---------------------------------------------------------------------
        RowLayout {
            objectName: "healthHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            spacing: 8
            Icon {
                name: "stethoscope"
                size: 18
                color: Theme.secondaryText
                Accessible.ignored: true
            }
            Text {
                text: qsTr("System Health")
                font: Theme.headline
                color: Theme.primaryText
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "healthTime"
                visible: root.viewModel.hasHealthReport
                textFormat: Text.PlainText
                text: root.viewModel.healthTime
                font.pointSize: Theme.caption.pointSize - 1
                color: Theme.tertiaryText
            }
            Item {
                implicitWidth: 20
                implicitHeight: 20
                BusyIndicator {
                    objectName: "rerunSpinner"
                    anchors.fill: parent
                    visible: root.viewModel.isRunningDiagnostics
                    running: visible
                    padding: 0
                    palette.dark: Theme.secondaryText
                }
                PlainButton {
                    objectName: "rerunButton"
                    anchors.centerIn: parent
                    visible: !root.viewModel.isRunningDiagnostics
                    enabled: !root.viewModel.isRunningDiagnostics
                    symbol: "arrow.clockwise"
                    tip: qsTr("Re-run diagnostics")
                    onClicked: root.viewModel.runDiagnostics()
                }
            }
        }

        RowLayout {
            objectName: "summaryLine"
            visible: root.viewModel.hasHealthReport
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            spacing: 6
            Icon {
                name: root.statusSymbol(root.viewModel.summaryStatus)
                color: root.statusColor(root.viewModel.summaryStatus)
                size: 12
                Accessible.ignored: true
            }
            Text {
                objectName: "summaryText"
                textFormat: Text.PlainText
                text: root.viewModel.summaryLine
                font: Theme.caption
                color: root.statusColor(root.viewModel.summaryStatus)
            }
        }

        Divider { opacity: 0.3 }

        Item {
            objectName: "healthLoading"
            visible: !root.viewModel.hasHealthReport
            Layout.fillWidth: true
            implicitHeight: 60
            Row {
                anchors.centerIn: parent
                spacing: 8
                BusyIndicator {
                    width: 16
                    height: 16
                    padding: 0
                    running: parent.parent.visible
                    palette.dark: Theme.secondaryText
                }
                Text {
                    text: qsTr("Running diagnostics...")
                    font: Theme.caption
                    color: Theme.secondaryText
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }

        ScrollView {
            objectName: "healthList"
            visible: root.viewModel.hasHealthReport
            Layout.fillWidth: true
            // At most 180 high, ending after a whole row: a row cut in half at the box's edge
            // reads as a drawing fault until it is scrolled.
            Layout.preferredHeight: {
                const limit = 180
                if (healthColumn.implicitHeight <= limit)
                    return healthColumn.implicitHeight
                let end = 0
                for (let i = 0; i < healthColumn.children.length; ++i) {
                    const row = healthColumn.children[i]
                    const bottom = row.y + row.height
                    if (row.visible && row.height > 0 && bottom <= limit)
                        end = Math.max(end, bottom)
                }
                return end > 0 ? end : limit
            }
            clip: true
            contentWidth: availableWidth

            Column {
                id: healthColumn
                width: parent.width

                Repeater {
                    model: root.viewModel.healthChecks
                    delegate: RowLayout {
                        required property var modelData
                        required property int index
                        objectName: "checkRow" + index
                        width: healthColumn.width
                        spacing: 10
                        Item { implicitWidth: 6; implicitHeight: 1 }
                        Icon {
                            name: root.statusSymbol(modelData.status)
                            color: root.statusColor(modelData.status)
                            size: 10
                            Accessible.ignored: true
                            Layout.topMargin: 4
                            Layout.bottomMargin: 4
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: modelData.area
                            font: Theme.caption
                            color: Theme.primaryText
                            Layout.preferredWidth: 110
                            elide: Text.ElideRight
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: modelData.detail
                            font: Theme.caption
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        // The fix is the one thing to act on: wrapped, never cut.
                        Text {
                            objectName: "suggestedFix" + index
                            visible: modelData.suggestedFix.length > 0
                            textFormat: Text.PlainText
                            text: modelData.suggestedFix
                            font.pointSize: Theme.caption.pointSize - 1
                            color: Theme.tertiaryText
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            Layout.preferredWidth: Math.min(implicitWidth, 180)
                            Layout.maximumWidth: 180
                        }
                        Item { implicitWidth: 6; implicitHeight: 1 }
                    }
                }

                Item {
                    visible: root.viewModel.errorPatterns.length > 0
                    width: healthColumn.width
                    height: 9
                    Divider {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        opacity: 0.3
                    }
                }
                Repeater {
                    model: root.viewModel.errorPatterns
                    delegate: Text {
                        required property string modelData
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, healthColumn.width)
                        leftPadding: 16
                        rightPadding: 16
                        topPadding: 3
                        bottomPadding: 3
                        textFormat: Text.PlainText
                        text: modelData
                        font: Theme.caption
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                    }
                }
            }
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
                font: Theme.caption
                color: Theme.secondaryText
            }
            Item { Layout.fillWidth: true }
            Row {
                objectName: "workingIndicator"
                visible: root.viewModel.isStreaming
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
            model: root.viewModel.transcript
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
                        visible: root.viewModel.isStreaming && root.viewModel.streamingText.length > 0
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
                                text: root.viewModel.streamingText
                            }
                            StreamingCursorView {
                                Layout.alignment: Qt.AlignBottom
                            }
                        }
                    }
                    TypingIndicatorView {
                        id: typing
                        objectName: "thinking"
                        visible: root.viewModel.isStreaming && !streamingBlock.visible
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
            target: root.viewModel
            function onScrollTokenChanged() { followScroll.restart() }
            function onIsStreamingChanged() {
                if (!root.viewModel.isStreaming)
                    refocus.restart()
            }
        }
        Timer {
            id: refocus
            interval: 50
            onTriggered: input.forceActiveFocus()
        }

        // The approval of the call the assistant waits on: its tool and complete input.
        Rectangle {
            objectName: "permissionCard"
            visible: root.viewModel.hasPendingConfirmation
            Layout.fillWidth: true
            implicitHeight: cardColumn.implicitHeight + 16
            color: ChatColors.alpha(ChatColors.orange, 0.08)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: qsTr("Permission needed")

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
                            objectName: "cardToolName"
                            textFormat: Text.PlainText
                            text: qsTr("Tool: ") + root.viewModel.pendingToolName
                            font.pointSize: Theme.caption.pointSize - 1
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    PlainButton {
                        objectName: "denyButton"
                        text: qsTr("Deny")
                        onClicked: root.viewModel.denyConfirmation()
                    }
                    Button {
                        objectName: "allowButton"
                        text: qsTr("Allow")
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
                        }
                        background: Rectangle {
                            radius: Theme.cornerRadius
                            color: parent.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent
                            border.width: parent.visualFocus ? 2 : 0
                            border.color: Theme.focusRing
                        }
                        onClicked: root.viewModel.approveConfirmation()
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
                        target: root.viewModel
                        function onPendingConfirmationChanged() { cardInput.expanded = false }
                    }
                    Component {
                        id: shortInput
                        ToolInputView {
                            toolName: root.viewModel.pendingToolName
                            toolInput: root.viewModel.pendingToolInput
                            collapsedLines: 3
                        }
                    }
                    Component {
                        id: fullInput
                        ToolInputView {
                            toolName: root.viewModel.pendingToolName
                            toolInput: root.viewModel.pendingToolInput
                            // Every line up to a screenful; a longer input scrolls.
                            collapsedLines: 15
                        }
                    }
                }
                PlainButton {
                    objectName: "showAllButton"
                    visible: !cardInput.expanded && cardInput.lineCount > 3
                    text: qsTr("Show all")
                    tint: Theme.accent
                    onClicked: cardInput.expanded = true
                }
            }
        }

        Rectangle {
            objectName: "errorBanner"
            visible: root.viewModel.hasError
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 16
            color: ChatColors.alpha(ChatColors.red, 0.08)
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 8
                Icon {
                    name: "exclamationmark.triangle.fill"
                    size: 12
                    color: ChatColors.red
                    Accessible.ignored: true
                    Layout.alignment: Qt.AlignTop
                }
                Text {
                    objectName: "errorText"
                    textFormat: Text.PlainText
                    text: root.viewModel.errorBannerText
                    font: Theme.caption
                    color: ChatColors.red
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                PlainButton {
                    objectName: "closeBannerButton"
                    symbol: "xmark"
                    symbolSize: 10
                    tip: qsTr("Dismiss")
                    Layout.alignment: Qt.AlignTop
                    onClicked: root.viewModel.dismissError()
                }
            }
        }

        Divider { opacity: 0.2 }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 10
            Layout.bottomMargin: 10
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
                    placeholderText: qsTr("Describe your issue...")
                    placeholderTextColor: Theme.tertiaryText
                    textFormat: TextEdit.PlainText
                    text: root.viewModel.inputText
                    onTextChanged: if (text !== root.viewModel.inputText) root.viewModel.inputText = text
                    enabled: !root.viewModel.isStreaming
                    font: Theme.body
                    color: Theme.primaryText
                    wrapMode: TextEdit.Wrap
                    background: null
                    padding: 2
                    focus: true
                    Accessible.name: qsTr("Describe your issue")
                    FontMetrics { id: inputMetrics; font: Theme.body }

                    Keys.onPressed: (event) => {
                        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                            return
                        event.accepted = true
                        if (event.modifiers & Qt.ShiftModifier)
                            input.insert(input.cursorPosition, "\n")
                        else
                            root.viewModel.sendMessage()
                    }
                }
            }

            PlainButton {
                objectName: "stopButton"
                visible: root.viewModel.isStreaming
                symbol: "stop.circle.fill"
                symbolSize: 22
                tint: ChatColors.red
                tip: qsTr("Stop response")
                Accessible.name: qsTr("Stop response")
                onClicked: root.viewModel.stop()
            }
            PlainButton {
                objectName: "sendButton"
                visible: !root.viewModel.isStreaming
                enabled: root.viewModel.inputText.trim().length > 0
                symbol: "arrow.up.circle.fill"
                symbolSize: 22
                tint: root.viewModel.inputText.length > 0 ? Theme.accent : ChatColors.alpha(Theme.secondaryText, 0.3)
                tip: qsTr("Send")
                Accessible.name: qsTr("Send message")
                onClicked: root.viewModel.sendMessage()
            }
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
            PlainButton {
                objectName: "reportButton"
                symbol: "envelope"
                text: qsTr("Submit Report via Email")
                tip: qsTr("Compose an email with diagnostic data attached")
                onClicked: root.viewModel.composeBugReport()
            }
            PlainButton {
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
