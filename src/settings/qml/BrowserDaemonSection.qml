import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Browser pane's built-in daemon: start, stop and restart, its status, auto-start and its log.
BrowserSectionBox {
    id: section

    required property BrowserPaneViewModel vm
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color green: Theme.dark ? "#30d158" : "#248a3d"
    readonly property color orange: Theme.warning

    RowLayout {
        spacing: Theme.spacingM
        Layout.fillWidth: true
        BrowserTintButton {
            objectName: "startStopButton"
            text: vm.daemonRunning ? "Stop" : "Start"
            tint: section.green
            onClicked: vm.startOrStop()
        }
        BrowserTintButton {
            objectName: "restartButton"
            text: "Restart"
            tint: section.orange
            enabled: vm.daemonRunning
            onClicked: vm.requestRestart()
        }
        Item { Layout.fillWidth: true }
        ToolButton {
            id: refreshButton
            objectName: "refreshButton"
            implicitWidth: 28
            implicitHeight: 28
            Accessible.name: "Refresh status"
            onClicked: vm.refresh()
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    visible: !vm.isCheckingHealth
                    name: "arrow.clockwise"
                    color: Theme.secondaryText
                    size: 16
                }
                BusyIndicator {
                    objectName: "refreshSpinner"
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    padding: 0
                    visible: vm.isCheckingHealth
                    running: visible
                    palette.dark: Theme.secondaryText
                }
            }
            background: Rectangle {
                radius: 5
                color: refreshButton.hovered ? Theme.hover : "transparent"
            }
            RichTooltip {
                title: "Refresh status"
                body: "Probe the daemon and Quillet now."
                icon: "arrow.clockwise"
            }
        }
    }

    RowLayout {
        spacing: Theme.spacingM
        Layout.fillWidth: true
        Rectangle {
            objectName: "statusDot"
            width: 8
            height: 8
            radius: 4
            color: vm.daemonRunning ? section.green : section.red
            Accessible.role: Accessible.Indicator
            Accessible.name: vm.daemonRunning ? "Browser daemon running" : "Browser daemon stopped"
        }
        Label {
            objectName: "statusWord"
            Layout.preferredWidth: 50
            textFormat: Text.PlainText
            text: vm.daemonRunning ? "Running" : "Stopped"
            font: Theme.caption
            color: vm.daemonRunning ? section.green : section.red
        }
        ColumnLayout {
            spacing: Theme.spacingXXS
            Layout.preferredWidth: 150
            Layout.leftMargin: Theme.spacingXS
            Label {
                text: "Background Daemon"
                font: Theme.body
                color: Theme.primaryText
            }
            BrowserCaption {
                text: "Runs silently in the background without a window"
            }
        }
        Label {
            text: ":8766"
            font: Theme.caption
            color: Theme.secondaryText
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "statusText"
            text: vm.daemonStatusText
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignRight
            Layout.maximumWidth: 160
        }
    }

    Label {
        objectName: "daemonNotice"
        visible: text.length > 0
        textFormat: Text.PlainText
        text: vm.daemonNotice
        font: Theme.caption
        color: section.orange
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Switch {
        id: autoStartSwitch
        objectName: "autoStartSwitch"
        text: "Auto-start on launch"
        checked: vm.autoStart
        onToggled: vm.autoStart = checked
        padding: 0
        indicator: Rectangle {
            implicitWidth: 34
            implicitHeight: 20
            x: autoStartSwitch.leftPadding
            y: (autoStartSwitch.height - height) / 2
            radius: height / 2
            color: autoStartSwitch.checked ? Theme.accent : Theme.controlBackground
            border.width: 1
            border.color: Theme.divider
            Rectangle {
                width: 16
                height: 16
                radius: 8
                y: 2
                x: autoStartSwitch.checked ? parent.width - width - 2 : 2
                color: "white"
                border.width: 1
                border.color: Qt.rgba(0, 0, 0, 0.15)
                Behavior on x { NumberAnimation { duration: 120 } }
            }
        }
        contentItem: Text {
            textFormat: Text.PlainText
            text: autoStartSwitch.text
            font: Theme.body
            color: Theme.primaryText
            leftPadding: autoStartSwitch.indicator.width + autoStartSwitch.spacing
            verticalAlignment: Text.AlignVCenter
        }
    }
    BrowserCaption {
        text: "Starts a background Chromium instance when Kestrune launches. Headless \u2014 no browser window."
    }
    RowLayout {
        Layout.fillWidth: true
        Label {
            text: "Logs"
            font: Theme.body
            color: Theme.primaryText
        }
        Item { Layout.fillWidth: true }
        BrowserTintButton {
            objectName: "openLogButton"
            text: "Open Log"
            font: Theme.caption
            onClicked: vm.openLog()
        }
    }
}
