import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Agent pane of the settings window: the heartbeat, its interval and active hours, the
// planning switch and the count of scheduled tasks. The window sets paneVisible while the
// pane's tab is current and the window is shown; a test may pass its own view model.
Item {
    id: pane

    property bool paneVisible: false
    property QtObject viewModel: null

    implicitWidth: 580
    implicitHeight: 560

    Component {
        id: ownViewModel
        AutomationSettingsViewModel {}
    }
    Component.onCompleted: {
        if (!viewModel)
            viewModel = ownViewModel.createObject(pane)
    }
    onPaneVisibleChanged: {
        if (!viewModel)
            return
        if (paneVisible)
            viewModel.appear()
        else
            viewModel.disappear()
    }

    Loader {
        anchors.fill: parent
        active: pane.viewModel !== null
        sourceComponent: content
    }

    Component {
        id: content

        ScrollView {
            id: scroll
            readonly property AutomationSettingsViewModel vm: pane.viewModel
            readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
            contentWidth: availableWidth
            clip: true

            component Caption: Label {
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            component SectionHeader: Label {
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.primaryText
                Layout.topMargin: Theme.spacingL
            }
            component Group: Rectangle {
                default property alias rows: groupColumn.data
                Layout.fillWidth: true
                implicitHeight: groupColumn.implicitHeight + 2 * Theme.spacingL
                radius: 8
                color: Theme.controlBackground
                border.width: 1
                border.color: Theme.divider
                ColumnLayout {
                    id: groupColumn
                    x: Theme.spacingL
                    y: Theme.spacingL
                    width: parent.width - 2 * Theme.spacingL
                    spacing: Theme.spacingM
                }
            }
            // Shows the stored state only: a click asks, the model answers.
            component StateSwitch: Switch {
                id: sw
                // The stored state. The switch is checkable so that a screen reader hears it
                // on or off; a click only asks, and the switch shows `on` again at once.
                property bool on: false
                checked: on
                onToggled: checked = Qt.binding(() => sw.on)
                padding: 0
                spacing: Theme.spacingM
                font: Theme.body
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: sw.text
                    font: sw.font
                    color: Theme.primaryText
                    verticalAlignment: Text.AlignVCenter
                    leftPadding: sw.indicator.width + sw.spacing
                    elide: Text.ElideRight
                }
                indicator: Rectangle {
                    x: sw.leftPadding
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 32
                    implicitHeight: 18
                    radius: 9
                    color: sw.checked ? Theme.accent : Theme.divider
                    Rectangle {
                        x: sw.checked ? parent.width - width - 2 : 2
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
            component Picker: ComboBox {
                id: picker
                textRole: "text"
                valueRole: "value"
                font: Theme.body
                implicitHeight: 28
                // -1 marks no choice (a stored value none of the choices stands for).
                displayText: currentIndex < 0 ? "" : currentText
                contentItem: Text {
                    leftPadding: Theme.spacingM
                    textFormat: Text.PlainText
                    text: picker.displayText
                    font: picker.font
                    color: Theme.primaryText
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: Theme.cornerRadius + 2
                    color: Theme.background
                    border.width: 1
                    border.color: Theme.divider
                }
            }
            component SmallButton: ThemedButton {
                font: Theme.caption
                leftPadding: Theme.spacingM
                rightPadding: Theme.spacingM
                topPadding: Theme.spacingXS
                bottomPadding: Theme.spacingXS
                background: Rectangle {
                    implicitHeight: 24
                    radius: Theme.cornerRadius + 2
                    color: parent.down ? Theme.hover : Theme.background
                    border.width: 1
                    border.color: Theme.divider
                }
            }

            ColumnLayout {
                width: scroll.availableWidth - 2 * Theme.spacingXL
                x: Theme.spacingXL
                spacing: Theme.spacingM

                // ---- Heartbeat -------------------------------------------------------------
                SectionHeader { text: "Heartbeat" }
                Group {
                    Caption { text: "Runs your automation playbook at regular intervals. Define tasks in HEARTBEAT.md." }

                    StateSwitch {
                        objectName: "heartbeatSwitch"
                        visible: scroll.vm.hasHeartbeat
                        text: "Enable heartbeat"
                        on: scroll.vm.heartbeatEnabled
                        Accessible.name: "Enable heartbeat"
                        onClicked: scroll.vm.toggleHeartbeat()
                    }
                    Label {
                        objectName: "heartbeatError"
                        textFormat: Text.PlainText
                        text: scroll.vm.heartbeatError
                        visible: scroll.vm.hasHeartbeat || text.length > 0
                        font: Theme.caption
                        color: scroll.red
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }

                    ColumnLayout {
                        objectName: "heartbeatRows"
                        visible: scroll.vm.hasHeartbeat
                        spacing: Theme.spacingM
                        Layout.fillWidth: true

                        RowLayout {
                            spacing: Theme.spacingM
                            Label { text: "Interval"; font: Theme.body; color: Theme.primaryText; Layout.fillWidth: true }
                            Picker {
                                objectName: "intervalPicker"
                                model: scroll.vm.intervalChoices
                                currentIndex: scroll.vm.intervalIndex
                                Layout.preferredWidth: 150
                                Accessible.name: "Interval"
                                onActivated: scroll.vm.intervalMinutes = currentValue
                            }
                        }
                        ColumnLayout {
                            spacing: 2
                            Label { text: "Run between"; font: Theme.body; color: Theme.primaryText }
                            Caption { text: "Tasks will only run during these hours" }
                        }
                        RowLayout {
                            spacing: Theme.spacingM
                            Label { text: "From"; font: Theme.body; color: Theme.secondaryText }
                            Picker {
                                objectName: "fromPicker"
                                model: scroll.vm.startChoices
                                currentIndex: scroll.vm.activeHoursStart
                                Layout.preferredWidth: 90
                                Accessible.name: "From"
                                onActivated: scroll.vm.activeHoursStart = currentValue
                            }
                            Label { text: "To"; font: Theme.body; color: Theme.secondaryText }
                            Picker {
                                objectName: "toPicker"
                                model: scroll.vm.endChoices
                                currentIndex: scroll.vm.activeHoursEnd - 1
                                Layout.preferredWidth: 90
                                Accessible.name: "To"
                                onActivated: scroll.vm.activeHoursEnd = currentValue
                            }
                            Item { Layout.fillWidth: true }
                        }
                        Caption {
                            objectName: "activeHoursSummary"
                            text: scroll.vm.activeHoursSummary
                        }
                        Label {
                            objectName: "activeHoursWarning"
                            visible: text.length > 0
                            textFormat: Text.PlainText
                            text: scroll.vm.activeHoursWarning
                            font: Theme.caption
                            color: Theme.warning
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        SmallButton {
                            objectName: "openHeartbeatButton"
                            text: "Open HEARTBEAT.md"
                            onClicked: scroll.vm.openHeartbeatFile()
                        }
                    }

                    ColumnLayout {
                        objectName: "noHeartbeat"
                        visible: !scroll.vm.hasHeartbeat
                        spacing: Theme.spacingM
                        Label { text: "No heartbeat task found"; font: Theme.body; color: Theme.secondaryText }
                        ThemedButton {
                            objectName: "createHeartbeatButton"
                            text: "Create Heartbeat Task"
                            onClicked: scroll.vm.createHeartbeatTask()
                        }
                    }
                }

                // ---- Agent Behavior --------------------------------------------------------
                SectionHeader { text: "Agent Behavior" }
                Group {
                    StateSwitch {
                        objectName: "planningSwitch"
                        text: "Generate plan before complex tasks"
                        on: scroll.vm.planningEnabled
                        Accessible.name: text
                        onClicked: scroll.vm.planningEnabled = !scroll.vm.planningEnabled
                    }
                    Caption { text: "The agent will write a brief plan before starting multi-step tasks." }
                }

                // ---- Scheduled Tasks -------------------------------------------------------
                SectionHeader { text: "Scheduled Tasks" }
                Group {
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            objectName: "taskCountText"
                            textFormat: Text.PlainText
                            text: scroll.vm.scheduledTaskCountText
                            font: Theme.body
                            color: Theme.secondaryText
                            Layout.fillWidth: true
                        }
                        SmallButton {
                            objectName: "manageTasksButton"
                            text: "Manage Tasks..."
                            onClicked: scroll.vm.manageTasks()
                        }
                    }
                }
                Item { implicitHeight: Theme.spacingXL }
            }
        }
    }
}
