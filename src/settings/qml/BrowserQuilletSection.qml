import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Browser pane's Quillet section: whether the separate application runs, its dashboard and
// its window.
BrowserSectionBox {
    id: section

    required property BrowserPaneViewModel vm
    readonly property color green: Theme.dark ? "#30d158" : "#248a3d"

    ColumnLayout {
        objectName: "quilletConnected"
        visible: vm.quilletDetected
        spacing: Theme.spacingM
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingXS
        Layout.bottomMargin: Theme.spacingXS

        RowLayout {
            spacing: Theme.spacingM
            Layout.fillWidth: true
            Rectangle {
                width: 9
                height: 9
                radius: 4.5
                color: section.green
            }
            Label {
                text: "Quillet Connected"
                font: Theme.headline
                color: Theme.primaryText
            }
            Item { Layout.fillWidth: true }
            Label {
                text: ":8765"
                font: Theme.caption
                color: Theme.secondaryText
            }
        }
        BrowserCaption {
            text: "Full browser capabilities active \u2014 real Chrome, session management, and the automation dashboard are all available."
        }
        RowLayout {
            spacing: Theme.spacingM
            BrowserTintButton {
                objectName: "openDashboardButton"
                text: "Open Dashboard"
                font: Theme.caption
                onClicked: vm.openDashboard()
            }
            BrowserTintButton {
                objectName: "toggleWindowButton"
                text: "Show / Hide Browser Window"
                font: Theme.caption
                bordered: false
                tint: Theme.secondaryText
                onClicked: vm.toggleWindow()
            }
        }
    }
    BrowserCaption {
        objectName: "quilletNotDetected"
        visible: !vm.quilletDetected
        text: "Quillet is not running. Start it to browse with real Chrome, saved sessions and its automation dashboard."
        Layout.topMargin: Theme.spacingXS
        Layout.bottomMargin: Theme.spacingXS
    }
    BrowserCaption {
        text: "External Chrome-based browser with full automation support"
    }
}
