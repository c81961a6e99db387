import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The schedule window's whole content: the tasks the agent scheduled, with their state, next
// and last run, a switch and a delete button each. All state lives in the view model.
Rectangle {
    id: root

    required property ScheduledTasksViewModel viewModel
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color green: Theme.dark ? "#30d158" : "#248a3d"
    readonly property color blue: Theme.dark ? "#0a84ff" : "#007aff"
    readonly property color quaternaryText: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.25)

    implicitWidth: 520
    implicitHeight: 480
    color: Theme.background

    // The keys are given once the window has them, so that a screen reader hears of the window,
    // and says its title, before the control; told of the control first, it takes the window as
    // announced already.
    property bool keysGiven: false
    readonly property bool windowActive: Window.active
    onWindowActiveChanged: if (windowActive) keysGiven = true

    // The relative times move on their own every half minute; this makes them current now.
    Component.onCompleted: RelativeTime.refresh()

    // A symbol and a short text, as the run line and the outside-hours mark show them.
    component IconLabel: Row {
        property alias symbol: glyph.name
        property alias text: label.text
        property color tint: Theme.tertiaryText
        spacing: 3
        Icon {
            id: glyph
            size: 10
            color: parent.tint
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            id: label
            textFormat: Text.PlainText
            font: Theme.caption2
            color: parent.tint
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- header --------------------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: Theme.spacingM

            ColumnLayout {
                spacing: 2
                Label {
                    objectName: "title"
                    text: "Scheduled Tasks"
                    font.family: Theme.headline.family
                    font.pointSize: Theme.bodySize + 5
                    font.bold: true
                    color: Theme.primaryText
                }
                Label {
                    objectName: "taskCount"
                    textFormat: Text.PlainText
                    text: root.viewModel.taskCountText
                    font: Theme.caption
                    color: Theme.secondaryText
                }
            }
            Item { Layout.fillWidth: true }
            Row {
                objectName: "activeHours"
                spacing: 4
                Icon {
                    name: "clock"
                    size: 12
                    color: Theme.secondaryText
                    anchors.verticalCenter: parent.verticalCenter
                }
                Label {
                    objectName: "activeHoursText"
                    textFormat: Text.PlainText
                    text: root.viewModel.activeHoursText
                    font: Theme.caption
                    color: Theme.secondaryText
                    anchors.verticalCenter: parent.verticalCenter
                }
                HoverHandler { id: hoursHover }
                ThemedToolTip {
                    objectName: "activeHoursTip"
                    text: root.viewModel.activeHoursNote
                    shown: hoursHover.hovered
                }
            }
        }

        Divider {}

        // ---- empty state ---------------------------------------------------------------
        Item {
            objectName: "emptyState"
            visible: root.viewModel.taskCount === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            // With no task to reach, the keys rest on the empty list, which says why it is empty:
            // a window opened from the keyboard never leaves them on nothing.
            focus: visible && root.keysGiven
            activeFocusOnTab: visible
            Accessible.role: Accessible.List
            Accessible.name: "Scheduled tasks"
            Accessible.description: emptyTitle.text + ". " + emptyText.text
            Accessible.focusable: true
            Accessible.focused: activeFocus

            ColumnLayout {
                anchors.centerIn: parent
                width: parent.width
                spacing: 12
                Icon {
                    name: "calendar.badge.clock"
                    size: 40
                    color: root.quaternaryText
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    id: emptyTitle
                    text: "No Scheduled Tasks"
                    font.family: Theme.body.family
                    font.pointSize: Theme.bodySize + 5
                    font.weight: Font.Medium
                    color: Theme.secondaryText
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    id: emptyText
                    text: "Tasks are created by the agent during chat. Ask it to schedule something for you."
                    font: Theme.callout
                    color: Theme.tertiaryText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    lineHeightMode: Text.FixedHeight
                    lineHeight: fontMetrics.lineSpacing + 2
                    Layout.fillWidth: true
                    Layout.leftMargin: 40
                    Layout.rightMargin: 40
                    FontMetrics { id: fontMetrics; font: Theme.callout }
                }
                ColumnLayout {
                    spacing: 4
                    Layout.topMargin: 4
                    Layout.alignment: Qt.AlignHCenter
                    Label {
                        text: "Examples:"
                        font.family: Theme.caption.family
                        font.pointSize: Theme.caption.pointSize
                        font.weight: Font.Medium
                        color: Theme.secondaryText
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        textFormat: Text.PlainText
                        text: "\"Check my inbox every morning at 9am\""
                        font: Theme.caption
                        color: Theme.tertiaryText
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        textFormat: Text.PlainText
                        text: "\"Consolidate memories daily at midnight\""
                        font: Theme.caption
                        color: Theme.tertiaryText
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
            }
        }

        // ---- task list -----------------------------------------------------------------
        ListView {
            id: list
            objectName: "taskList"
            visible: root.viewModel.taskCount > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            topMargin: 4
            bottomMargin: 4
            model: root.viewModel.tasks
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; visible: list.contentHeight > list.height }
            // Reached by Tab; the arrows move through the tasks, and Tab goes on to the current
            // task's switch and delete button only, not to every row's. The window opens with
            // the keys on the current task: a window opened from the keyboard never leaves them
            // on nothing.
            focus: visible && root.keysGiven
            activeFocusOnTab: true
            keyNavigationEnabled: true
            onCurrentIndexChanged: if (activeFocus) positionViewAtIndex(currentIndex, ListView.Contain)
            Accessible.role: Accessible.List
            Accessible.name: "Scheduled tasks"

            delegate: Item {
                id: row
                objectName: "taskRow" + index
                required property int index
                required property string taskId
                required property string name
                required property string schedule
                required property bool taskEnabled
                required property string status
                required property bool running
                required property bool outsideActiveHours
                required property date nextRunAt
                required property date lastRunAt
                required property bool isLast
                readonly property bool hasNextRun: !isNaN(nextRunAt.getTime())
                readonly property bool hasLastRun: !isNaN(lastRunAt.getTime())
                readonly property bool current: ListView.isCurrentItem
                readonly property string statusText: status === "running" ? "Task is running"
                                                   : status === "failed" ? "Last run failed"
                                                   : status === "paused" ? "Task is paused" : "Task is enabled"

                width: ListView.view.width
                implicitHeight: content.implicitHeight + 20 + (rowDivider.visible ? 1 : 0)
                Accessible.role: Accessible.ListItem
                Accessible.name: row.name + ", " + row.schedule + ", " + row.statusText
                Accessible.focusable: true
                Accessible.focused: row.activeFocus
                // The list is a focus scope that gives the keys back to the control that last had
                // them: Tab going round to the list from its own last control, or Shift+Tab from
                // the task to the list, would stay where it is. Both leave the list instead.
                Keys.onBacktabPressed: (event) => {
                    const previous = list.nextItemInFocusChain(false)
                    if (previous)
                        previous.forceActiveFocus(Qt.BacktabFocusReason)
                    event.accepted = true
                }

                Rectangle {
                    objectName: "runningTint" + row.index
                    anchors.fill: content
                    anchors.leftMargin: -8
                    anchors.rightMargin: -8
                    anchors.topMargin: -6
                    anchors.bottomMargin: -6
                    radius: 6
                    visible: row.running
                    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.05)
                }

                RowLayout {
                    id: content
                    x: 20
                    y: 10
                    width: parent.width - 40
                    spacing: 12

                    // Status: running, then failed, then paused, then enabled.
                    Item {
                        objectName: "statusIcon" + row.index
                        readonly property string status: row.status
                        implicitWidth: 12
                        implicitHeight: 12
                        Accessible.role: Accessible.Graphic
                        Accessible.name: row.statusText
                        Rectangle {
                            visible: row.status === "running"
                            anchors.centerIn: parent
                            width: 14
                            height: 14
                            radius: 7
                            color: Qt.rgba(root.blue.r, root.blue.g, root.blue.b, 0.25) // the glow
                        }
                        Rectangle {
                            visible: row.status === "running"
                            anchors.centerIn: parent
                            width: 8
                            height: 8
                            radius: 4
                            color: root.blue
                        }
                        Icon {
                            visible: row.status !== "running"
                            anchors.fill: parent
                            size: 12
                            name: row.status === "failed" ? "xmark.circle.fill"
                                : row.status === "paused" ? "minus.circle" : "checkmark.circle.fill"
                            color: row.status === "failed" ? root.red
                                 : row.status === "paused" ? Theme.secondaryText : root.green
                        }
                        HoverHandler { id: statusHover }
                        ThemedToolTip {
                            text: row.status === "failed" ? "Last run failed \u2014 check Activity for details" : ""
                            shown: statusHover.hovered
                        }
                    }

                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        Label {
                            objectName: "taskName" + row.index
                            textFormat: Text.PlainText
                            text: row.name
                            font.family: Theme.body.family
                            font.pointSize: Theme.bodySize
                            font.weight: Font.Medium
                            color: Theme.primaryText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Layout.fillWidth: true
                            HoverHandler { id: nameHover }
                            ThemedToolTip { text: row.name; shown: nameHover.hovered }
                        }
                        Label {
                            objectName: "taskSchedule" + row.index
                            textFormat: Text.PlainText
                            text: row.schedule
                            font: Theme.caption
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        IconLabel {
                            objectName: "outsideHours" + row.index
                            visible: row.outsideActiveHours
                            symbol: "exclamationmark.circle"
                            text: "Outside active hours"
                            tint: Theme.warning
                        }
                        Row {
                            spacing: 12
                            IconLabel {
                                objectName: "nextRun" + row.index
                                visible: row.taskEnabled && row.hasNextRun
                                symbol: "arrow.forward.circle"
                                text: root.viewModel.nextRunText(row.nextRunAt, RelativeTime.now)
                            }
                            IconLabel {
                                objectName: "paused" + row.index
                                visible: !row.taskEnabled
                                symbol: "pause.circle"
                                text: "Paused"
                                tint: Theme.warning
                            }
                            IconLabel {
                                objectName: "lastRun" + row.index
                                visible: row.hasLastRun
                                symbol: "checkmark.circle"
                                text: root.viewModel.lastRunText(row.lastRunAt, RelativeTime.now)
                            }
                        }
                    }

                    RowLayout {
                        spacing: 6
                        BusyIndicator {
                            objectName: "progress" + row.index
                            visible: row.running
                            running: visible
                            padding: 0
                            implicitWidth: 16
                            implicitHeight: 16
                            palette.dark: Theme.secondaryText
                            Layout.rightMargin: 4
                        }
                        // Always shows the stored state, which a screen reader says as on or
                        // off: a click asks for the change and the switch goes back to the
                        // store, so a cancelled or failed change leaves it where the task is.
                        Switch {
                            id: toggle
                            objectName: "taskSwitch" + row.index
                            checked: row.taskEnabled
                            onToggled: checked = Qt.binding(() => row.taskEnabled)
                            padding: 0
                            focusPolicy: row.current ? Qt.StrongFocus : Qt.ClickFocus
                            Accessible.name: "Enable " + row.name
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            onClicked: root.viewModel.setTaskEnabled(row.taskId, !row.taskEnabled)
                            indicator: Rectangle {
                                implicitWidth: 32
                                implicitHeight: 18
                                radius: 9
                                color: toggle.checked ? Theme.accent : Theme.divider
                                Rectangle {
                                    x: toggle.checked ? parent.width - width - 2 : 2
                                    y: 2
                                    width: 14
                                    height: 14
                                    radius: 7
                                    color: "white"
                                    border.width: 1
                                    border.color: Qt.rgba(0, 0, 0, 0.15)
                                }
                            }
                        }
                        ToolButton {
                            objectName: "deleteButton" + row.index
                            flat: true
                            padding: 4
                            focusPolicy: row.current ? Qt.StrongFocus : Qt.ClickFocus
                            // Says which task: a screen reader lists every row's button.
                            Accessible.name: "Delete " + row.name
                            Keys.onTabPressed: (event) => {
                                const next = nextItemInFocusChain(true)
                                row.focus = true // the list's keys go to the task from now on
                                if (next && next !== list)
                                    next.forceActiveFocus(Qt.TabFocusReason)
                                else
                                    row.forceActiveFocus(Qt.TabFocusReason)
                                event.accepted = true
                            }
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            onClicked: root.viewModel.requestDelete(row.taskId)
                            contentItem: Icon { name: "trash"; size: 13; color: Theme.secondaryText }
                            background: Rectangle {
                                radius: Theme.cornerRadius
                                color: parent.down ? Theme.hover : "transparent"
                            }
                            HoverHandler { id: trashHover }
                            ThemedToolTip { text: "Delete task"; shown: trashHover.hovered }
                        }
                    }
                }

                Rectangle {
                    id: rowDivider
                    visible: !row.isLast
                    anchors.bottom: parent.bottom
                    x: 20
                    width: parent.width - 40
                    height: 1
                    color: Theme.divider
                }
            }
        }

        Divider {}

        // ---- footer --------------------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            Layout.minimumHeight: activeCount.implicitHeight
            Label {
                id: activeCount
                objectName: "activeCount"
                visible: root.viewModel.taskCount > 0
                textFormat: Text.PlainText
                text: root.viewModel.activeCountText
                font: Theme.caption
                color: Theme.secondaryText
            }
            Item { Layout.fillWidth: true }
        }
    }

    // ---- dialogs -----------------------------------------------------------------------
    component DialogButton: ThemedButton {
        property bool destructive: false
        contentItem: Text {
            textFormat: Text.PlainText
            text: parent.text
            font: Theme.body
            color: parent.destructive ? root.red : Theme.primaryText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    component Alert: Dialog {
        id: alert
        property string message
        default property alias buttons: buttonRow.data
        // The safe answer, focused at each opening (also after the last one ended elsewhere), here
        // only and as from the keyboard, so that it draws its ring (focus it already had would
        // keep its old reason).
        property Item safeButton
        onOpened: if (safeButton) safeButton.forceActiveFocus(Qt.TabFocusReason)
        x: (root.width - width) / 2
        y: (root.height - height) / 3
        modal: true
        // The keys go to it while it is open: Tab moves between its buttons, Escape cancels.
        focus: true
        width: 380
        padding: 16
        background: Rectangle { radius: 8; color: Theme.background; border.width: 1; border.color: Theme.divider }
        header: Label {
            objectName: alert.objectName + "Title"
            text: alert.title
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
                objectName: alert.objectName + "Message"
                text: alert.message
                textFormat: Text.PlainText // task names can come from the model
                visible: text.length > 0
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font: Theme.body
                Layout.fillWidth: true
            }
            RowLayout {
                id: buttonRow
                Layout.alignment: Qt.AlignRight
                spacing: 8
            }
        }
    }

    // Each question is made when it is asked and goes once it has closed: built hidden with the
    // window, its controls stayed in the accessibility tree and told a screen reader of every
    // change nobody could see.
    PopupOnDemand {
        shown: root.viewModel.deletingTaskId.length > 0
        popup: Alert {
            id: deleteAlert
            objectName: "deleteAlert"
            title: "Delete Task?"
            message: root.viewModel.deleteMessage
            onClosed: root.viewModel.clearDeletingTask()
            DialogButton {
                objectName: "deleteAlertDelete"
                text: "Delete"
                destructive: true
                onClicked: { root.viewModel.deleteTask(); deleteAlert.close() }
            }
            DialogButton {
                objectName: "deleteAlertDisableInstead"
                text: "Disable Instead"
                onClicked: { root.viewModel.disableInstead(); deleteAlert.close() }
            }
            safeButton: deleteAlertCancel
            DialogButton {
                id: deleteAlertCancel
                objectName: "deleteAlertCancel"
                text: "Cancel"
                onClicked: deleteAlert.reject()
            }
        }
    }

    PopupOnDemand {
        shown: root.viewModel.showDisableConfirm
        popup: Alert {
            id: disableConfirm
            objectName: "disableConfirm"
            title: root.viewModel.disableTitle
            onClosed: root.viewModel.showDisableConfirm = false
            DialogButton {
                objectName: "disableConfirmDisable"
                text: "Disable"
                destructive: true
                onClicked: { root.viewModel.confirmDisable(); disableConfirm.close() }
            }
            safeButton: disableConfirmCancel
            DialogButton {
                id: disableConfirmCancel
                objectName: "disableConfirmCancel"
                text: "Cancel"
                onClicked: { root.viewModel.cancelDisable(); disableConfirm.close() }
            }
        }
    }
}
