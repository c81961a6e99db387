import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The General pane: the global shortcut, start at login, hints and tooltips, the tour, the
// version. The window sets paneVisible while the pane's tab is current and the window shown.
Item {
    id: pane

    property bool paneVisible: false
    // Handed in by tests; the pane makes its own otherwise.
    property QtObject viewModel: null
    property Component ownModel: Component { GeneralSettingsViewModel {} }
    readonly property QtObject vm: viewModel ? viewModel : ownModel.createObject(pane)

    implicitWidth: 580
    implicitHeight: 500

    onPaneVisibleChanged: paneVisible ? vm.appeared() : vm.disappeared()
    Component.onCompleted: if (paneVisible) vm.appeared()

    BoundSetting { id: hints; key: "hintsEnabled"; defaultValue: true }
    BoundSetting { id: tooltips; key: "tooltipsEnabled"; defaultValue: true }

    SettingsForm {
        anchors.fill: parent

        SettingsSection {
            title: "Global Shortcut"

            RowLayout {
                spacing: Theme.spacingM
                Layout.fillWidth: true
                Label {
                    text: "Open Command Palette:"
                    font: Theme.body
                    color: Theme.primaryText
                }
                Item { Layout.fillWidth: true }
                ShortcutRecorder { viewModel: pane.vm }
            }
            SettingsCaption {
                objectName: "recorderMessage"
                visible: text.length > 0
                text: pane.vm.recorderMessage
                error: pane.vm.recorderRefused
            }
            SettingsCaption {
                objectName: "hotKeyReason"
                visible: text.length > 0
                text: pane.vm.hotKeyReason
                error: true
            }
            SettingsCaption {
                objectName: "desktopShortcutHint"
                visible: text.length > 0
                text: pane.vm.desktopShortcutHint
            }
        }

        SettingsSection {
            title: "Startup"

            SettingsSwitch {
                objectName: "launchAtLoginSwitch"
                text: "Launch at login"
                value: pane.vm.launchAtLogin
                onChangeRequested: on => pane.vm.setLaunchAtLogin(on)
            }
            SettingsCaption {
                objectName: "launchAtLoginError"
                visible: text.length > 0
                text: pane.vm.launchAtLoginError
                error: true
            }
        }

        SettingsSection {
            title: "Help & Guidance"

            SettingsSwitch {
                objectName: "hintsSwitch"
                text: "Show hints & tips"
                value: hints.value
                onChangeRequested: on => hints.value = on
            }
            SettingsCaption { text: "Display contextual tips in the chat window and the tray menu." }
            SettingsSwitch {
                objectName: "tooltipsSwitch"
                text: "Show rich tooltips on hover"
                value: tooltips.value
                onChangeRequested: on => tooltips.value = on
            }
            SettingsCaption { text: "Show detailed tooltips when hovering over buttons and controls." }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: "Tutorial"
                    font: Theme.body
                    color: Theme.primaryText
                    Layout.fillWidth: true
                }
                ThemedButton {
                    objectName: "replayTutorialButton"
                    text: "Replay Tutorial"
                    font: Theme.caption
                    leftPadding: Theme.spacingM
                    rightPadding: Theme.spacingM
                    topPadding: Theme.spacingXXS
                    bottomPadding: Theme.spacingXXS
                    onClicked: pane.vm.replayTutorial()
                }
            }
            SettingsCaption { text: "Walk through the key features of Kestrune again." }
        }

        SettingsSection {
            title: "About"

            RowLayout {
                Layout.fillWidth: true
                Label { text: "Version"; font: Theme.body; color: Theme.primaryText; Layout.fillWidth: true }
                Label { textFormat: Text.PlainText; objectName: "versionText"; text: pane.vm.versionText; font: Theme.body; color: Theme.secondaryText }
            }
            RowLayout {
                Layout.fillWidth: true
                Label { text: "Build"; font: Theme.body; color: Theme.primaryText; Layout.fillWidth: true }
                Label { textFormat: Text.PlainText; objectName: "buildText"; text: pane.vm.buildText; font: Theme.body; color: Theme.secondaryText }
            }
        }
    }
}
