import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The activity window's sidebar: the refresh and clear buttons, the search, the loading, error
// and empty states, the status filter and the runs by day.
// The column is not the window's row layout's own child: a layout nested in another is laid out
// again only when its size changes, so in a window fitted to a short screen a state row that hid
// kept its space.
Item {
    id: root

    required property ActivityViewModel viewModel
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color quaternaryText: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.25)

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
            ActivityButton {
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
            ActivityButton {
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
                border.color: Theme.divider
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
                ActivityButton {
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
            // The scroll bar and the day headings are left out of a screen reader's count of
            // the runs, which it takes from the list's children; each run says its day instead.
            ScrollBar.vertical: ScrollBar { Accessible.ignored: true }
            Keys.onUpPressed: root.viewModel.selectAdjacent(-1)
            Keys.onDownPressed: root.viewModel.selectAdjacent(1)
            onCurrentIndexChanged: if (activeFocus) positionViewAtIndex(currentIndex, ListView.Contain)
            Accessible.role: Accessible.List
            Accessible.name: "Runs"
            Keys.onDeletePressed: if (root.viewModel.selectedRunId.length > 0) root.viewModel.runToDelete = root.viewModel.selectedRunId
            // The menu key, or Shift+F10, opens the selected run's menu below its row.
            Keys.onPressed: (event) => {
                const asked = event.key === Qt.Key_Menu
                    || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
                if (!asked || root.viewModel.selectedRunId.length === 0)
                    return
                event.accepted = true
                rowMenu.runId = root.viewModel.selectedRunId
                rowMenu.open(runList.currentItem)
            }

            section.property: "dayLabel"
            section.delegate: Label {
                required property string section
                objectName: "dayHeading"
                Accessible.ignored: true
                width: ListView.view.width
                textFormat: Text.PlainText
                text: section
                font: Theme.caption
                color: Theme.secondaryText
                elide: Text.ElideRight
                // A heading in a right-to-left language stands at the right, against the divider.
                leftPadding: Theme.spacingL
                rightPadding: Theme.spacingL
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
                required property int unsavedStepCount
                required property string dayLabel
                readonly property bool selected: runId === root.viewModel.selectedRunId

                objectName: "runRow" + index
                width: ListView.view.width
                height: rowContent.implicitHeight + 8
                radius: Theme.cornerRadius
                color: selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.22)
                                : (rowMouse.containsMouse ? Theme.hover : "transparent")
                // The list's current row has the focus while the list has it.
                Accessible.role: Accessible.ListItem
                Accessible.name: runRow.label.replace(/\s+/g, " ").trim() + ", "
                                 + (runRow.status === "running" ? "running" : runRow.status === "done" ? "completed" : "failed")
                                 + ", " + RelativeTime.describe(runRow.startedAt, RelativeTime.now)
                // The heading it stands under, as a sighted user reads it above the run.
                Accessible.description: runRow.dayLabel
                Accessible.selectable: true
                Accessible.selected: runRow.selected
                Accessible.focusable: true
                Accessible.focused: runRow.activeFocus
                // A reader's press picks the run, as a click does.
                Accessible.onPressAction: {
                    runList.forceActiveFocus()
                    root.viewModel.selectRun(runRow.runId)
                }

                RowLayout {
                    id: rowContent
                    anchors.fill: parent
                    anchors.leftMargin: Theme.spacingL
                    anchors.rightMargin: Theme.spacingL
                    spacing: 8
                    ActivityStatusIcon { status: runRow.status; Layout.preferredWidth: 16 }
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
                            Label { visible: runRow.unsavedStepCount >= 1; text: "·"; font: Theme.caption2; color: root.quaternaryText }
                            Label { textFormat: Text.PlainText; visible: runRow.unsavedStepCount >= 1; text: "incomplete: " + runRow.unsavedStepCount + (runRow.unsavedStepCount === 1 ? " step" : " steps") + " not saved"; font: Theme.caption2; color: Theme.tertiaryText }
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
                            rowMenu.open(null)
                        } else {
                            root.viewModel.selectRun(runRow.runId)
                        }
                    }
                }
            }

            MenuOnDemand {
                id: rowMenu
                property string runId
                menu: Component {
                    Menu {
                        objectName: "runMenu"
                        MenuItem {
                            objectName: "runMenuDelete"
                            text: "Delete"
                            onTriggered: root.viewModel.runToDelete = rowMenu.runId
                        }
                    }
                }
            }
        }
    }
}
