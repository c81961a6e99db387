import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Permissions pane: the agent's autonomy level, asking before Full Auto and YOLO, and the
// desktop permissions. The window sets paneVisible while the pane's tab is current and the
// window shown.
Item {
    id: pane

    property bool paneVisible: false
    // Handed in by tests; the pane makes its own otherwise.
    property QtObject viewModel: null
    property Component ownModel: Component { PermissionsSettingsViewModel {} }
    readonly property QtObject vm: viewModel ? viewModel : ownModel.createObject(pane)
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    implicitWidth: 580
    implicitHeight: 500

    onPaneVisibleChanged: paneVisible ? vm.appeared() : vm.disappeared()

    SettingsForm {
        anchors.fill: parent

        SettingsSection {
            title: "Agent Autonomy"
            footer: "Controls whether the agent asks before running tools like shell commands and file writes."

            RowLayout {
                spacing: Theme.spacingM
                Layout.fillWidth: true

                Label {
                    text: "Autonomy Level"
                    font: Theme.body
                    color: Theme.primaryText
                    Layout.fillWidth: true
                }
                // A segmented picker: it shows the stored level; a pick only asks for a change.
                Row {
                    objectName: "autonomyPicker"
                    spacing: 0
                    Accessible.role: Accessible.PageTabList
                    Accessible.name: "Autonomy Level"

                    Repeater {
                        model: pane.vm.levelTitles

                        // A radio button, so that a screen reader hears which level is chosen;
                        // it shows the stored level only, a click asks for its own.
                        RadioButton {
                            id: segment
                            required property string modelData
                            required property int index
                            readonly property bool selected: pane.vm.selectedLevel === index

                            objectName: "level" + index
                            text: modelData
                            focusPolicy: Qt.StrongFocus
                            autoExclusive: false
                            checked: selected
                            onToggled: checked = Qt.binding(() => segment.selected)
                            indicator: null
                            Accessible.name: modelData
                            padding: Theme.spacingS
                            leftPadding: Theme.spacingM
                            rightPadding: Theme.spacingM
                            onClicked: pane.vm.pick(index)
                            Keys.onSpacePressed: pane.vm.pick(index)

                            contentItem: Text {
                                textFormat: Text.PlainText
                                text: segment.text
                                font: Theme.callout
                                color: segment.selected ? Theme.accentText : Theme.primaryText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                color: segment.selected ? Theme.accent
                                       : (segment.down ? Theme.hover : Theme.controlBackground)
                                border.width: 1
                                border.color: Theme.divider
                                radius: 0
                            }
                        }
                    }
                }
            }
            SettingsCaption {
                objectName: "levelDescription"
                text: pane.vm.levelDescription
            }
            Rectangle {
                objectName: "yoloBanner"
                visible: pane.vm.showYoloBanner
                color: Qt.rgba(pane.red.r, pane.red.g, pane.red.b, 0.07)
                radius: 6
                implicitHeight: yoloRow.implicitHeight + 16
                Layout.fillWidth: true
                RowLayout {
                    id: yoloRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 6
                    Icon { name: "exclamationmark.triangle.fill"; color: pane.red; size: 14 }
                    Label {
                        text: "Removes all guardrails. The agent will run unlimited steps without any confirmations."
                        font: Theme.caption
                        color: pane.red
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
            Rectangle {
                objectName: "fullAutoBanner"
                visible: pane.vm.showFullAutoBanner
                color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.07)
                radius: 6
                implicitHeight: fullAutoRow.implicitHeight + 16
                Layout.fillWidth: true
                RowLayout {
                    id: fullAutoRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 6
                    Icon { name: "info.circle.fill"; color: Theme.warning; size: 14 }
                    Label {
                        text: "All tools including file writes and shell commands will be auto-approved."
                        font: Theme.caption
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }

        SettingsSection {
            title: "System Permissions"

            Repeater {
                model: pane.vm.permissions

                RowLayout {
                    id: permission
                    required property var modelData
                    required property int index
                    spacing: Theme.spacingM
                    Layout.fillWidth: true

                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Label {
                            id: permissionTitle
                            textFormat: Text.PlainText
                            text: permission.modelData.label
                            font: Theme.body
                            color: Theme.primaryText
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: permission.modelData.description
                            font: Theme.caption
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    RowLayout {
                        visible: permission.modelData.granted && permission.modelData.detail.length > 0
                        // On the title's line: centred on the whole row, a mark beside a wrapped
                        // description sits lower and reads as the next row's.
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredHeight: permissionTitle.implicitHeight
                        spacing: Theme.spacingXS
                        Icon { name: "checkmark.circle.fill"; color: "#34c759"; size: 12 }
                        Label {
                            objectName: "permissionDetail" + permission.index
                            textFormat: Text.PlainText
                            text: permission.modelData.detail
                            font: Theme.caption
                            color: Theme.secondaryText
                        }
                    }
                    ThemedButton {
                        objectName: "openSettings" + permission.index
                        visible: permission.modelData.canOpen
                        text: "Open Settings"
                        font: Theme.caption
                        leftPadding: Theme.spacingM
                        rightPadding: Theme.spacingM
                        topPadding: Theme.spacingXXS
                        bottomPadding: Theme.spacingXXS
                        onClicked: pane.vm.openPrivacySettings(permission.modelData.pane)
                    }
                }
            }
        }

        SettingsSection {
            // Only where some row has a settings page to open.
            visible: pane.vm.permissions.some(row => row.canOpen)
            SettingsCaption {
                text: "Click \"Open Settings\" to grant permissions in your desktop's settings."
            }
        }
    }

    AlertWindow {
        objectName: "autonomyAlert"
        visible: pane.vm.alertShown
        transientParent: pane.Window.window
        heading: pane.vm.alertTitle
        message: pane.vm.alertMessage
        iconName: "exclamationmark.triangle.fill"
        iconColor: pane.vm.alertConfirmText === "Enable YOLO" ? pane.red : Theme.warning
        onRejected: pane.vm.cancel()

        ThemedButton {
            objectName: "autonomyCancel"
            text: "Cancel"
            onClicked: pane.vm.cancel()
        }
        DestructiveButton {
            objectName: "autonomyConfirm"
            text: pane.vm.alertConfirmText
            onClicked: pane.vm.confirm()
        }
    }
}
