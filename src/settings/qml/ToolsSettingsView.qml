import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Tools pane: one switch per built-in tool. Turning off File Write or Shell Command asks
// first. The window sets paneVisible while the pane's tab is current and the window shown.
Item {
    id: pane

    property bool paneVisible: false
    // Handed in by tests; the pane makes its own otherwise.
    property QtObject viewModel: null
    property Component ownModel: Component { ToolsSettingsViewModel {} }
    readonly property QtObject vm: viewModel ? viewModel : ownModel.createObject(pane)

    implicitWidth: 580
    implicitHeight: 500

    onPaneVisibleChanged: paneVisible ? vm.appeared() : vm.disappeared()

    SettingsForm {
        anchors.fill: parent

        SettingsSection {
            title: "Built-in Tools"

            Repeater {
                model: pane.vm.tools

                ColumnLayout {
                    id: row
                    required property var modelData
                    spacing: Theme.spacingXXS
                    Layout.fillWidth: true

                    BoundSetting {
                        id: setting
                        key: row.modelData.key
                        defaultValue: true
                    }
                    SettingsSwitch {
                        objectName: "switch_" + row.modelData.key
                        text: row.modelData.title
                        value: setting.value
                        trailingSymbol: row.modelData.warns ? "exclamationmark.triangle.fill" : ""
                        trailingHelp: "This tool can modify your system"
                        onChangeRequested: on => pane.vm.setToolEnabled(row.modelData.key, on)
                    }
                    SettingsCaption { text: row.modelData.caption }
                }
            }
        }

        SettingsSection {
            SettingsCaption {
                text: "Tools can be used by the AI agent to interact with your system. Disable any tools you don't want the agent to use."
            }
            SettingsCaption {
                objectName: "yoloCaption"
                visible: pane.vm.allToolsOffered
                text: "The autonomy level is YOLO: the agent is offered every tool, whatever these switches say."
                color: Theme.warning
            }
        }
    }

    AlertWindow {
        objectName: "disableToolAlert"
        visible: pane.vm.confirmationShown
        transientParent: pane.Window.window
        heading: pane.vm.confirmTitle
        message: pane.vm.confirmMessage
        iconName: "exclamationmark.triangle.fill"
        iconColor: Theme.warning
        onRejected: pane.vm.cancelDisable()

        ThemedButton {
            objectName: "disableToolCancel"
            text: "Cancel"
            onClicked: pane.vm.cancelDisable()
        }
        DestructiveButton {
            objectName: "disableToolConfirm"
            text: "Disable"
            onClicked: pane.vm.confirmDisable()
        }
    }
}
