import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The activity window's whole content: recorded runs by day on the left, the selected run's
// header and step timeline on the right. All state lives in the view model.
Rectangle {
    id: root

    required property ActivityViewModel viewModel
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color green: Theme.dark ? "#30d158" : "#248a3d"
    readonly property color quaternaryText: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.25)

    implicitWidth: 900
    implicitHeight: 620
    color: Theme.background

    Component.onCompleted: viewModel.appeared()
    Component.onDestruction: viewModel.disappeared()

    function phaseColor(phase) {
        switch (phase) {
        case "plan": return "#5856d6"
        case "toolCall": return "#0a84ff"
        case "toolResult": return "#8e8e93"
        case "reflection": return "#ff9500"
        case "done": return root.green
        default: return root.red
        }
    }

    // The run status icon, the same in the list and the header.
    component StatusIcon: Item {
        property string status
        implicitWidth: 16
        implicitHeight: 16
        Accessible.role: Accessible.Graphic
        Accessible.name: status === "running" ? "Running" : status === "done" ? "Completed" : "Error"
        BusyIndicator {
            anchors.fill: parent
            visible: parent.status === "running"
            running: visible
            padding: 0
            palette.dark: Theme.secondaryText // the Basic style draws its dots in this colour
            Accessible.ignored: true // the status item says it
        }
        Icon {
            anchors.fill: parent
            visible: parent.status !== "running"
            name: parent.status === "done" ? "checkmark.circle.fill" : "exclamationmark.circle.fill"
            color: parent.status === "done" ? root.green : root.red
            size: 16
        }
    }

    component SmallButton: Button {
        id: small
        property string symbol
        property bool tinted: false
        // The plain hover help; a button with a rich card names it, and shows the help only
        // while tooltips are off.
        property string help
        property RichTooltip richTooltip: null
        font: Theme.caption
        leftPadding: Theme.spacingM
        rightPadding: Theme.spacingM
        topPadding: Theme.spacingXS
        bottomPadding: Theme.spacingXS
        Accessible.name: text
        // Space presses a focused button; Return does too, as people expect of a dialog's.
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        ThemedToolTip {
            text: small.help
            shown: small.hovered && !(small.richTooltip && small.richTooltip.speaks)
        }
        contentItem: Row {
            spacing: Theme.spacingXS
            Icon {
                visible: small.symbol.length > 0
                name: small.symbol
                size: 12
                color: small.tinted ? Theme.accentText : Theme.primaryText
                opacity: small.enabled ? 1 : 0.35
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                visible: small.text.length > 0
                textFormat: Text.PlainText
                text: small.text
                font: small.font
                color: small.tinted ? Theme.accentText : Theme.primaryText
                opacity: small.enabled ? 1 : 0.45
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        background: Rectangle {
            radius: Theme.cornerRadius
            color: small.tinted ? Theme.accent : (small.down ? Theme.hover : Theme.controlBackground)
            border.width: 1
            border.color: small.visualFocus ? Theme.focusRing : Theme.divider
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // ---- sidebar --------------------------------------------------------------------
        // Not a child of the row layout itself: a layout nested in another is laid out again
        // only when its size changes, so in a window fitted to a short screen a state row that
        // hid kept its space.
        Item {
            Layout.preferredWidth: 280
            Layout.minimumWidth: 240
            Layout.fillWidth: true // shares the width with the detail, as the layout it was did
            Layout.fillHeight: true
            implicitWidth: sidebar.implicitWidth
            implicitHeight: sidebar.implicitHeight

            ColumnLayout {
                id: sidebar
                objectName: "sidebar"
                anchors.fill: parent
                spacing: Theme.spacingS

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: Theme.spacingM
                    spacing: Theme.spacingS
                    Label {
                        text: "Activity"
                        font: Theme.headline
                        color: Theme.primaryText
                        Layout.fillWidth: true
                    }
                    SmallButton {
                        objectName: "refreshButton"
                        symbol: "arrow.clockwise"
                        Accessible.name: "Refresh"
                        help: "Refresh"
                        richTooltip: refreshCard
                        onClicked: root.viewModel.loadRuns()
                        RichTooltip {
                            id: refreshCard
                            title: "Refresh"
                            body: "Reload the activity list to show the latest task runs."
                            icon: "arrow.clockwise"
                        }
                    }
                    SmallButton {
                        objectName: "clearAllButton"
                        symbol: "trash"
                        Accessible.name: "Clear All"
                        enabled: root.viewModel.loadedRunCount > 0
                        help: "Clear all activity"
                        richTooltip: clearAllCard
                        onClicked: root.viewModel.showClearAllConfirm = true
                        RichTooltip {
                            id: clearAllCard
                            title: "Clear All"
                            body: "Permanently delete all activity logs. This cannot be undone."
                            icon: "trash"
                        }
                    }
                }

                TextField {
                    objectName: "searchField"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.spacingM
                    Layout.rightMargin: Theme.spacingM
                    font: Theme.body
                    color: Theme.primaryText
                    text: root.viewModel.searchText
                    // The platform's own search prompt: an empty box says nothing of what it is for.
                    placeholderText: "Search"
                    placeholderTextColor: Theme.secondaryText
                    Accessible.name: "Search runs"
                    onTextEdited: root.viewModel.searchText = text
                    background: Rectangle {
                        radius: Theme.cornerRadius
                        color: Theme.controlBackground
                        border.width: 1
                        border.color: parent.activeFocus ? Theme.focusRing : Theme.divider
                    }
                }

                BusyIndicator {
                    objectName: "loadingIndicator"
                    palette.dark: Theme.secondaryText
                    visible: root.viewModel.isLoadingRuns
                    Layout.alignment: Qt.AlignHCenter
                    Accessible.name: "Loading…"
                }

                // The state row: the error state, else the empty state.
                ColumnLayout {
                    objectName: "errorState"
                    visible: root.viewModel.loadError.length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 40
                    Layout.bottomMargin: 40
                    spacing: 10
                    Icon { name: "exclamationmark.triangle"; size: 32; color: root.red; Layout.alignment: Qt.AlignHCenter }
                    Label {
                        textFormat: Text.PlainText
                        text: root.viewModel.loadError
                        font: Theme.caption
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                        Layout.leftMargin: Theme.spacingL
                        Layout.rightMargin: Theme.spacingL
                    }
                }
                ColumnLayout {
                    objectName: "emptyState"
                    visible: root.viewModel.loadError.length === 0 && root.viewModel.loadedRunCount === 0
                    Layout.fillWidth: true
                    Layout.topMargin: 40
                    Layout.bottomMargin: 40
                    spacing: 10
                    Icon { name: "clock.badge.checkmark"; size: 32; color: root.quaternaryText; Layout.alignment: Qt.AlignHCenter }
                    Label { text: "No activity yet"; font: Theme.callout; color: Theme.secondaryText; Layout.alignment: Qt.AlignHCenter }
                    Label { text: "Completed tasks will appear here."; font: Theme.caption; color: Theme.tertiaryText; Layout.alignment: Qt.AlignHCenter }
                    Label {
                        text: "Run tasks in chat to see your activity history here."
                        font: Theme.caption
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                        Layout.leftMargin: Theme.spacingXL
                        Layout.rightMargin: Theme.spacingXL
                    }
                }

                Row {
                    objectName: "filterBar"
                    Layout.leftMargin: Theme.spacingL
                    Layout.topMargin: Theme.spacingXS
                    spacing: 6
                    Repeater {
                        model: ["All", "Running", "Done", "Error"]
                        SmallButton {
                            required property string modelData
                            objectName: "filter" + modelData
                            text: modelData
                            tinted: root.viewModel.statusFilter === modelData.toLowerCase()
                            onClicked: root.viewModel.statusFilter = modelData.toLowerCase()
                        }
                    }
                }

                ListView {
                    id: runList
                    objectName: "runList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    focus: true
                    activeFocusOnTab: true
                    model: root.viewModel.runs
                    currentIndex: root.viewModel.runs.rowOf(root.viewModel.selectedRunId)
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    Keys.onUpPressed: root.viewModel.selectAdjacent(-1)
                    Keys.onDownPressed: root.viewModel.selectAdjacent(1)
                    onCurrentIndexChanged: if (activeFocus) positionViewAtIndex(currentIndex, ListView.Contain)
                    Accessible.role: Accessible.List
                    Accessible.name: "Runs"
                    Keys.onDeletePressed: if (root.viewModel.selectedRunId.length > 0) root.viewModel.runToDelete = root.viewModel.selectedRunId

                    section.property: "dayLabel"
                    section.delegate: Label {
                        required property string section
                        width: ListView.view.width
                        textFormat: Text.PlainText
                        text: section
                        font: Theme.caption
                        color: Theme.secondaryText
                        leftPadding: Theme.spacingL
                        topPadding: Theme.spacingM
                        bottomPadding: Theme.spacingXS
                    }

                    delegate: Rectangle {
                        id: runRow
                        required property int index
                        required property string runId
                        required property string label
                        required property string status
                        required property var startedAt
                        required property int stepCount
                        readonly property bool selected: runId === root.viewModel.selectedRunId

                        objectName: "runRow" + index
                        width: ListView.view.width
                        height: rowContent.implicitHeight + 8
                        radius: Theme.cornerRadius
                        color: selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.22)
                                        : (rowMouse.containsMouse ? Theme.hover : "transparent")
                        // The list's current row has the focus while the list has it.
                        border.width: activeFocus ? 2 : 0
                        border.color: Theme.focusRing
                        Accessible.role: Accessible.ListItem
                        Accessible.name: runRow.label.replace(/\s+/g, " ").trim() + ", "
                                         + (runRow.status === "running" ? "running" : runRow.status === "done" ? "completed" : "failed")
                                         + ", " + RelativeTime.describe(runRow.startedAt, RelativeTime.now)
                        Accessible.selectable: true
                        Accessible.selected: runRow.selected
                        Accessible.focusable: true
                        Accessible.focused: runRow.activeFocus

                        RowLayout {
                            id: rowContent
                            anchors.fill: parent
                            anchors.leftMargin: Theme.spacingL
                            anchors.rightMargin: Theme.spacingL
                            spacing: 8
                            StatusIcon { status: runRow.status; Layout.preferredWidth: 16 }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                Label {
                                    text: runRow.label.replace(/\s+/g, " ").trim()
                                    textFormat: Text.PlainText
                                    font: Theme.callout
                                    color: Theme.primaryText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    Layout.fillWidth: true
                                }
                                Row {
                                    spacing: 6
                                    Label { textFormat: Text.PlainText; text: RelativeTime.describe(runRow.startedAt, RelativeTime.now); font: Theme.caption2; color: Theme.tertiaryText }
                                    Label { visible: runRow.stepCount >= 1; text: "·"; font: Theme.caption2; color: root.quaternaryText }
                                    Label { textFormat: Text.PlainText; visible: runRow.stepCount >= 1; text: runRow.stepCount + " steps"; font: Theme.caption2; color: Theme.tertiaryText }
                                }
                            }
                        }
                        MouseArea {
                            id: rowMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: (mouse) => {
                                runList.forceActiveFocus()
                                if (mouse.button === Qt.RightButton) {
                                    rowMenu.runId = runRow.runId
                                    rowMenu.popup()
                                } else {
                                    root.viewModel.selectRun(runRow.runId)
                                }
                            }
                        }
                    }

                    Menu {
                        id: rowMenu
                        objectName: "runMenu"
                        property string runId
                        MenuItem {
                            objectName: "runMenuDelete"
                            text: "Delete"
                            onTriggered: root.viewModel.runToDelete = rowMenu.runId
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: Theme.divider
        }

        // ---- detail column --------------------------------------------------------------
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 440

            ColumnLayout {
                id: placeholder
                objectName: "placeholder"
                anchors.centerIn: parent
                visible: root.viewModel.selectedRun.label === undefined
                spacing: 8
                Icon { name: "sidebar.left"; size: 40; color: root.quaternaryText; Layout.alignment: Qt.AlignHCenter }
                Label { text: "Select a run from the sidebar to view its timeline"; color: Theme.secondaryText; font: Theme.body; Layout.alignment: Qt.AlignHCenter }
                Label { text: "Use ↑↓ arrow keys to navigate"; color: Theme.tertiaryText; font: Theme.caption; Layout.alignment: Qt.AlignHCenter }
            }

            ColumnLayout {
                objectName: "runDetail"
                anchors.fill: parent
                visible: !placeholder.visible
                spacing: 0

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: header.implicitHeight + 24
                    color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.03)
                    RowLayout {
                        id: header
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        StatusIcon { status: root.viewModel.selectedRun.status ?? "" }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            // One line, whatever the label holds: a long or many-line label must
                            // leave the buttons beside it their room.
                            Label {
                                objectName: "runTitle"
                                text: (root.viewModel.selectedRun.label ?? "").replace(/\s+/g, " ").trim()
                                textFormat: Text.PlainText
                                font: Theme.headline
                                color: Theme.primaryText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                wrapMode: Text.NoWrap
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                            }
                            Row {
                                spacing: 8
                                Label {
                                    textFormat: Text.PlainText
                                    text: root.viewModel.selectedRun.autonomyLevel ?? ""
                                    visible: text.length > 0
                                    font: Theme.caption2
                                    color: Theme.accent
                                    leftPadding: 5; rightPadding: 5; topPadding: 2; bottomPadding: 2
                                    background: Rectangle { radius: height / 2; color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12) }
                                }
                                Label { textFormat: Text.PlainText; text: root.viewModel.selectedRun.durationText ?? ""; visible: text.length > 0; font: Theme.caption2; color: Theme.secondaryText }
                                Label { textFormat: Text.PlainText; text: root.viewModel.selectedRun.tokenText ?? ""; visible: text.length > 0; font: Theme.caption2; color: Theme.secondaryText }
                            }
                        }
                        SmallButton {
                            objectName: "copyLogButton"
                            text: root.viewModel.copiedLog ? "Copied!" : "Copy Log"
                            symbol: root.viewModel.copiedLog ? "checkmark" : "doc.on.doc"
                            flat: true
                            onClicked: root.viewModel.copyLog()
                            RichTooltip {
                                title: "Copy Log"
                                body: "Copy the full task run log to your clipboard — useful for debugging or sharing."
                                icon: "doc.on.doc"
                            }
                        }
                        SmallButton {
                            id: whyButton
                            objectName: "whyButton"
                            text: root.viewModel.isGeneratingWhy ? "" : "Why?"
                            symbol: root.viewModel.isGeneratingWhy ? "" : "questionmark.circle"
                            enabled: !root.viewModel.isGeneratingWhy
                            Accessible.name: "Why?"
                            onClicked: root.viewModel.explainSelectedRun()
                            RichTooltip {
                                id: whyCard
                                // The card would cover the explanation that hangs from the same
                                // button: it stays shut while the explanation is open.
                                enabled: !whyPopover.visible
                                title: "Why?"
                                body: "Send the run log to the AI and get a 2-3 sentence explanation of what the agent did and why."
                                icon: "questionmark.circle"
                            }
                            BusyIndicator {
                                anchors.centerIn: parent
                                width: 14; height: 14; padding: 0
                                palette.dark: Theme.secondaryText
                                visible: root.viewModel.isGeneratingWhy
                                running: visible
                            }

                            Popup {
                                id: whyPopover
                                objectName: "whyPopover"
                                y: whyButton.height + 4
                                x: whyButton.width - width
                                width: 320
                                padding: 12
                                visible: root.viewModel.showWhyPopover
                                // Kept inside the window, whatever the button's place.
                                margins: 6
                                // It takes the keys while open, so Escape closes it.
                                focus: true
                                onOpened: whyCard.hoverChanged(false)
                                onClosed: root.viewModel.showWhyPopover = false
                                background: Rectangle {
                                    radius: 8
                                    color: Theme.background
                                    border.width: 1
                                    border.color: Theme.divider
                                }
                                contentItem: ColumnLayout {
                                    spacing: 8
                                    Row {
                                        spacing: 6
                                        Icon { name: "lightbulb"; size: 16; color: Theme.primaryText }
                                        Label { text: "Explanation"; font: Theme.headline; color: Theme.primaryText }
                                    }
                                    Row {
                                        visible: root.viewModel.isGeneratingWhy
                                        spacing: 8
                                        BusyIndicator { width: 16; height: 16; padding: 0; running: parent.visible; palette.dark: Theme.secondaryText }
                                        Label { text: "Generating explanation…"; color: Theme.secondaryText; font: Theme.body }
                                    }
                                    ScrollView {
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: Math.min(240, whyLabel.implicitHeight)
                                        TextEdit {
                                            id: whyLabel
                                            objectName: "whyText"
                                            // Read out as the text it shows.
                                            Accessible.role: Accessible.StaticText
                                            Accessible.name: text
                                            Accessible.description: "Explanation"
                                            width: 296
                                            readOnly: true
                                            selectByMouse: true
                                            wrapMode: Text.Wrap
                                            font: Theme.callout
                                            color: Theme.primaryText
                                            textFormat: TextEdit.PlainText
                                            text: root.viewModel.whyText.length > 0 || !root.viewModel.isGeneratingWhy
                                                  ? root.viewModel.whyShownText : "Generating…"
                                        }
                                    }
                                    SmallButton {
                                        objectName: "whyRetry"
                                        visible: root.viewModel.whyRetryOffered
                                        text: "Retry"
                                        onClicked: root.viewModel.explainSelectedRun()
                                    }
                                }
                            }
                        }
                    }
                }
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.divider }
                Label {
                    objectName: "stepsLoadError"
                    visible: root.viewModel.stepsLoadError.length > 0
                    textFormat: Text.PlainText
                    text: root.viewModel.stepsLoadError
                    color: root.red
                    font: Theme.caption
                    padding: Theme.spacingM
                }

                ListView {
                    id: stepList
                    objectName: "stepList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    topMargin: 8
                    bottomMargin: 8
                    model: root.viewModel.steps
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    // Reached by Tab; the arrows move through the steps, Return or Space opens
                    // or closes the current one.
                    activeFocusOnTab: true
                    keyNavigationEnabled: true
                    onCurrentIndexChanged: if (activeFocus) positionViewAtIndex(currentIndex, ListView.Contain)
                    Keys.onReturnPressed: toggleCurrent()
                    Keys.onEnterPressed: toggleCurrent()
                    Keys.onSpacePressed: toggleCurrent()
                    function toggleCurrent() {
                        if (currentItem && currentItem.expandable)
                            root.viewModel.steps.toggleExpanded(currentItem.stepId)
                    }
                    Accessible.role: Accessible.List
                    Accessible.name: "Timeline"
                    // Another run starts at the top of its timeline; a reload of the same run keeps the place.
                    readonly property string shownRunId: root.viewModel.selectedRunId
                    onShownRunIdChanged: positionViewAtBeginning()
                    delegate: Column {
                        id: stepRow
                        required property int index
                        required property string stepId
                        required property string phase
                        required property string badge
                        required property string summary
                        required property string detail
                        required property bool showsDetail
                        required property bool expandable
                        required property bool isError
                        required property string durationText
                        required property bool hasBackup
                        required property bool expanded
                        required property string revertStatus
                        required property bool isLast
                        readonly property color tint: root.phaseColor(phase)

                        objectName: "stepRow" + index
                        width: ListView.view.width
                        Accessible.role: Accessible.ListItem
                        Accessible.name: stepRow.badge + ": " + stepRow.summary
                                         + (stepRow.durationText.length > 0 ? ", " + stepRow.durationText : "")
                        Accessible.description: stepRow.expanded && stepRow.showsDetail ? stepRow.detail : ""
                        Accessible.focusable: true
                        Accessible.focused: stepRow.activeFocus

                        Item {
                            width: parent.width
                            height: stepBody.implicitHeight + 12
                            Rectangle { // the focus ring of the current step
                                anchors.fill: parent
                                visible: stepRow.activeFocus
                                color: "transparent"
                                radius: Theme.cornerRadius
                                border.width: 2
                                border.color: Theme.focusRing
                            }
                            Rectangle {
                                x: 12; y: 11
                                width: 10; height: 10; radius: 5
                                color: stepRow.tint
                                Accessible.name: "Status: " + stepRow.badge
                            }
                            ColumnLayout {
                                id: stepBody
                                x: 30; y: 6
                                width: parent.width - 30 - 12
                                spacing: 4
                                RowLayout {
                                    spacing: 6
                                    Layout.fillWidth: true
                                    Label {
                                        textFormat: Text.PlainText
                                        text: stepRow.badge
                                        font.pointSize: Theme.caption2.pointSize
                                        font.weight: Font.DemiBold
                                        color: stepRow.tint
                                        leftPadding: 5; rightPadding: 5; topPadding: 2; bottomPadding: 2
                                        background: Rectangle { radius: 4; color: Qt.rgba(stepRow.tint.r, stepRow.tint.g, stepRow.tint.b, 0.12) }
                                    }
                                    Label {
                                        textFormat: Text.PlainText
                                        text: stepRow.summary
                                        font: Theme.callout
                                        color: stepRow.isError ? root.red : Theme.primaryText
                                        wrapMode: Text.Wrap
                                        maximumLineCount: stepRow.expanded ? 100000 : 2
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                    }
                                    Label {
                                        visible: stepRow.durationText.length > 0
                                        textFormat: Text.PlainText
                                        text: stepRow.durationText
                                        font: Theme.caption2
                                        color: Theme.tertiaryText
                                    }
                                    Icon {
                                        visible: stepRow.expandable
                                        name: stepRow.expanded ? "chevron.up" : "chevron.down"
                                        size: 10
                                        color: Theme.tertiaryText
                                    }
                                }
                                Label {
                                    visible: stepRow.expanded && stepRow.showsDetail
                                    textFormat: Text.PlainText
                                    text: stepRow.detail
                                    font.family: "monospace"
                                    font.pointSize: Theme.caption.pointSize
                                    color: Theme.secondaryText
                                    wrapMode: Text.WrapAnywhere
                                    padding: 8
                                    Layout.fillWidth: true
                                    background: Rectangle { radius: 6; color: Qt.rgba(root.quaternaryText.r, root.quaternaryText.g, root.quaternaryText.b, 0.16) }
                                }
                                Item {
                                    visible: stepRow.expanded && stepRow.hasBackup
                                    implicitHeight: revertButton.visible ? revertButton.implicitHeight : revertText.implicitHeight
                                    implicitWidth: revertButton.visible ? revertButton.implicitWidth : revertText.implicitWidth
                                    SmallButton {
                                        id: revertButton
                                        objectName: "revertButton" + stepRow.index
                                        visible: stepRow.revertStatus.length === 0
                                        text: "Revert file"
                                        symbol: "arrow.uturn.backward"
                                        onClicked: root.viewModel.requestRevert(stepRow.stepId)
                                    }
                                    Label {
                                        id: revertText
                                        objectName: "revertStatus" + stepRow.index
                                        visible: stepRow.revertStatus.length > 0
                                        textFormat: Text.PlainText
                                        text: stepRow.revertStatus
                                        font: Theme.caption2
                                        color: Theme.secondaryText
                                    }
                                }
                            }
                            TapHandler {
                                enabled: stepRow.expandable
                                onTapped: root.viewModel.steps.toggleExpanded(stepRow.stepId)
                            }
                        }
                        Rectangle {
                            visible: !stepRow.isLast
                            x: 16.5 // under the dots
                            width: 1
                            height: 12
                            color: Qt.rgba(root.quaternaryText.r, root.quaternaryText.g, root.quaternaryText.b, 0.6)
                        }
                    }
                }
            }
        }
    }

    // ---- confirmations ------------------------------------------------------------------
    component Confirmation: Dialog {
        id: dialog
        property string message
        property string destructiveText
        signal confirmed()
        x: (root.width - width) / 2
        y: (root.height - height) / 3
        modal: true
        // The keys go to it while it is open: Tab moves between its buttons, Escape cancels.
        focus: true
        width: 380
        padding: 16
        background: Rectangle { radius: 8; color: Theme.background; border.width: 1; border.color: Theme.divider }
        header: Label {
            text: dialog.title
            textFormat: Text.PlainText
            font: Theme.headline
            color: Theme.primaryText
            padding: 16
            bottomPadding: 0
            wrapMode: Text.Wrap
        }
        contentItem: ColumnLayout {
            spacing: 16
            Label {
                objectName: dialog.objectName + "Message"
                text: dialog.message
                textFormat: Text.PlainText // paths and run labels come from the model
                visible: text.length > 0
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font: Theme.body
                Layout.fillWidth: true
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                ThemedButton {
                    objectName: dialog.objectName + "Cancel"
                    text: "Cancel"
                    focus: true // the safe answer is the one Return gives
                    onClicked: dialog.reject()
                }
                ThemedButton {
                    objectName: dialog.objectName + "Confirm"
                    text: dialog.destructiveText
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: parent.text
                        font: Theme.body
                        color: root.red
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: {
                        dialog.confirmed()
                        dialog.close()
                    }
                }
            }
        }
    }

    Confirmation {
        objectName: "deleteDialog"
        title: "Delete this run?"
        message: root.viewModel.deleteMessage
        destructiveText: "Delete"
        visible: root.viewModel.runToDelete.length > 0
        onConfirmed: root.viewModel.confirmDelete()
        onClosed: root.viewModel.runToDelete = ""
    }
    Confirmation {
        objectName: "clearAllDialog"
        title: "Clear all activity?"
        message: root.viewModel.clearAllMessage
        destructiveText: "Delete All"
        visible: root.viewModel.showClearAllConfirm
        onConfirmed: root.viewModel.confirmClearAll()
        onClosed: root.viewModel.showClearAllConfirm = false
    }
    Confirmation {
        objectName: "revertDialog"
        title: root.viewModel.revertPrompt.title ?? ""
        message: root.viewModel.revertPrompt.message ?? ""
        destructiveText: root.viewModel.revertPrompt.button ?? "Revert"
        visible: root.viewModel.revertPrompt.stepId !== undefined
        onConfirmed: root.viewModel.confirmRevert()
        onClosed: root.viewModel.cancelRevert()
    }
}
