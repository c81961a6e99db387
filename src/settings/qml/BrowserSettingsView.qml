import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Browser pane of the settings window: the separate Quillet application, the built-in
// browser daemon and, while the daemon's project is not ready, its set-up. The window sets
// paneVisible while the pane's tab is current and the window is shown; the view model probes
// only then. All state lives in the view model.
Item {
    id: pane

    property bool paneVisible: false
    // Given by tests; otherwise the pane makes its own over the shared browser services.
    property QtObject viewModel: null
    readonly property BrowserPaneViewModel vm: pane.viewModel ? pane.viewModel : ownModel.object

    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color green: Theme.dark ? "#30d158" : "#248a3d"
    readonly property color orange: Theme.warning

    implicitWidth: 580
    implicitHeight: 520

    Instantiator {
        id: ownModel
        active: pane.viewModel === null
        BrowserPaneViewModel {}
    }

    function syncShown() {
        if (!pane.vm)
            return
        if (pane.paneVisible)
            pane.vm.appeared()
        else
            pane.vm.disappeared()
    }
    onPaneVisibleChanged: syncShown()
    onVmChanged: syncShown()
    Component.onCompleted: syncShown()
    Component.onDestruction: if (pane.vm) pane.vm.disappeared()

    Loader {
        anchors.fill: parent
        active: pane.vm !== null
        sourceComponent: content
    }

    // ---- building blocks ----------------------------------------------------------------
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
        Layout.topMargin: Theme.spacingS
    }

    component SectionBox: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 2 * Theme.spacingL
        radius: 8
        color: Theme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.03)
        border.width: 1
        border.color: Theme.divider
        ColumnLayout {
            id: inner
            x: Theme.spacingL
            y: Theme.spacingL
            width: parent.width - 2 * Theme.spacingL
            spacing: Theme.spacingM + 2
        }
    }

    // A button in a tint: bordered (a tinted fill) or borderless (the tinted text alone).
    component TintButton: Button {
        id: tintButton
        property color tint: Theme.primaryText
        property bool bordered: true
        font: Theme.body
        leftPadding: bordered ? Theme.spacingL : Theme.spacingXS
        rightPadding: bordered ? Theme.spacingL : Theme.spacingXS
        topPadding: Theme.spacingXS
        bottomPadding: Theme.spacingXS
        Accessible.name: text
        contentItem: Text {
            textFormat: Text.PlainText
            text: tintButton.text
            font: tintButton.font
            color: tintButton.tint
            opacity: tintButton.enabled ? 1 : 0.4
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: tintButton.bordered ? 64 : 0
            implicitHeight: tintButton.bordered ? 26 : 20
            radius: 5
            opacity: tintButton.enabled ? 1 : 0.5
            color: !tintButton.bordered ? (tintButton.hovered ? Theme.hover : "transparent")
                 : Qt.rgba(tintButton.tint.r, tintButton.tint.g, tintButton.tint.b,
                           tintButton.down ? 0.26 : (tintButton.hovered ? 0.18 : 0.12))
            border.width: tintButton.visualFocus ? 2 : (tintButton.bordered ? 1 : 0)
            border.color: tintButton.visualFocus ? Theme.focusRing
                        : Qt.rgba(tintButton.tint.r, tintButton.tint.g, tintButton.tint.b, 0.35)
        }
    }

    component Badge: Label {
        textFormat: Text.PlainText
        id: badge
        property bool present: false
        readonly property color tone: badge.present ? pane.green : pane.red
        font: Theme.caption
        color: tone
        leftPadding: 8
        rightPadding: 8
        topPadding: 2
        bottomPadding: 2
        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(badge.tone.r, badge.tone.g, badge.tone.b, 0.15)
        }
    }

    component Confirmation: Dialog {
        id: dialog
        property string message
        property string destructiveText
        signal confirmed()
        x: (pane.width - width) / 2
        y: (pane.height - height) / 3
        modal: true
        width: Math.min(380, pane.width - 40)
        padding: 16
        background: Rectangle { radius: 8; color: Theme.background; border.width: 1; border.color: Theme.divider }
        header: Label {
            textFormat: Text.PlainText
            text: dialog.title
            font: Theme.headline
            color: Theme.primaryText
            padding: 16
            bottomPadding: 0
            wrapMode: Text.Wrap
        }
        contentItem: ColumnLayout {
            spacing: 16
            Label {
                textFormat: Text.PlainText
                text: dialog.message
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
                    onClicked: dialog.reject()
                }
                ThemedButton {
                    objectName: dialog.objectName + "Confirm"
                    text: dialog.destructiveText
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: parent.text
                        font: Theme.body
                        color: pane.red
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

    // ---- the pane -----------------------------------------------------------------------
    Component {
        id: content

        Rectangle {
            readonly property BrowserPaneViewModel vm: pane.vm
            color: Theme.background

            Flickable {
                id: scroller
                anchors.fill: parent
                contentWidth: width
                contentHeight: column.implicitHeight + 2 * Theme.spacingXL
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: column
                    x: Theme.spacingXL
                    y: Theme.spacingXL
                    width: scroller.width - 2 * Theme.spacingXL
                    spacing: Theme.spacingM

                    // ---- Quillet ----
                    SectionHeader { text: "Quillet" }
                    SectionBox {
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
                                    color: pane.green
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
                            Caption {
                                text: "Full browser capabilities active \u2014 real Chrome, session management, and the automation dashboard are all available."
                            }
                            RowLayout {
                                spacing: Theme.spacingM
                                TintButton {
                                    objectName: "openDashboardButton"
                                    text: "Open Dashboard"
                                    font: Theme.caption
                                    onClicked: vm.openDashboard()
                                }
                                TintButton {
                                    objectName: "toggleWindowButton"
                                    text: "Show / Hide Browser Window"
                                    font: Theme.caption
                                    bordered: false
                                    tint: Theme.secondaryText
                                    onClicked: vm.toggleWindow()
                                }
                            }
                        }
                        Caption {
                            objectName: "quilletNotDetected"
                            visible: !vm.quilletDetected
                            text: "Quillet is not running. Start it to browse with real Chrome, saved sessions and its automation dashboard."
                            Layout.topMargin: Theme.spacingXS
                            Layout.bottomMargin: Theme.spacingXS
                        }
                        Caption {
                            text: "External Chrome-based browser with full automation support"
                        }
                    }

                    // ---- the built-in daemon ----
                    ColumnLayout {
                        spacing: Theme.spacingXXS
                        Layout.topMargin: Theme.spacingS
                        Label {
                            text: "Built-in Browser"
                            font: Theme.headline
                            color: Theme.primaryText
                        }
                        Caption {
                            text: "Lightweight built-in browser for basic web tasks"
                        }
                    }
                    SectionBox {
                        RowLayout {
                            spacing: Theme.spacingM
                            Layout.fillWidth: true
                            TintButton {
                                objectName: "startStopButton"
                                text: vm.daemonRunning ? "Stop" : "Start"
                                tint: pane.green
                                onClicked: vm.startOrStop()
                            }
                            TintButton {
                                objectName: "restartButton"
                                text: "Restart"
                                tint: pane.orange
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
                                color: vm.daemonRunning ? pane.green : pane.red
                                Accessible.role: Accessible.Indicator
                                Accessible.name: vm.daemonRunning ? "Browser daemon running" : "Browser daemon stopped"
                            }
                            Label {
                                objectName: "statusWord"
                                Layout.preferredWidth: 50
                                textFormat: Text.PlainText
                                text: vm.daemonRunning ? "Running" : "Stopped"
                                font: Theme.caption
                                color: vm.daemonRunning ? pane.green : pane.red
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
                                Caption {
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
                            color: pane.orange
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
                                border.width: autoStartSwitch.visualFocus ? 2 : 1
                                border.color: autoStartSwitch.visualFocus ? Theme.focusRing : Theme.divider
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
                        Caption {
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
                            TintButton {
                                objectName: "openLogButton"
                                text: "Open Log"
                                font: Theme.caption
                                onClicked: vm.openLog()
                            }
                        }
                    }

                    // ---- set-up ----
                    SectionHeader {
                        visible: vm.setupSectionVisible
                        text: "Setup"
                    }
                    SectionBox {
                        objectName: "setupSection"
                        visible: vm.setupSectionVisible

                        Repeater {
                            model: vm.components
                            RowLayout {
                                required property var modelData
                                required property int index
                                Layout.fillWidth: true
                                Label {
                                    textFormat: Text.PlainText
                                    text: modelData.label
                                    font: Theme.body
                                    color: Theme.primaryText
                                }
                                Item { Layout.fillWidth: true }
                                Badge {
                                    objectName: "componentBadge" + index
                                    text: modelData.badge
                                    present: modelData.present
                                }
                            }
                        }

                        RowLayout {
                            spacing: Theme.spacingM
                            ThemedButton {
                                objectName: "installButton"
                                text: vm.installButtonText
                                highlighted: true
                                enabled: !vm.setupRunning
                                onClicked: vm.install()
                            }
                            BusyIndicator {
                                objectName: "setupSpinner"
                                visible: vm.setupRunning
                                running: visible
                                implicitWidth: 18
                                implicitHeight: 18
                                padding: 0
                                palette.dark: Theme.secondaryText
                            }
                            TintButton {
                                objectName: "cancelSetupButton"
                                visible: vm.setupRunning
                                text: "Cancel"
                                font: Theme.caption
                                onClicked: vm.cancelSetup()
                            }
                        }

                        Label {
                            objectName: "setupFailedBanner"
                            visible: vm.showSetupFailedBanner
                            text: "Setup failed. Check the log below."
                            font: Theme.caption
                            color: pane.red
                            topPadding: 4
                            bottomPadding: 4
                        }

                        ColumnLayout {
                            objectName: "setupLogBlock"
                            visible: vm.setupLog.count > 0
                            spacing: Theme.spacingXS
                            Layout.fillWidth: true

                            Rectangle {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 100
                                radius: 6
                                color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05)
                                clip: true

                                ListView {
                                    id: logView
                                    objectName: "setupLogView"
                                    anchors.fill: parent
                                    anchors.margins: 8
                                    spacing: 2
                                    model: vm.setupLog
                                    boundsBehavior: Flickable.StopAtBounds
                                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                                    // Follows the newest line at most once a frame, however fast lines come.
                                    onCountChanged: if (!followTimer.running) followTimer.start()
                                    Timer {
                                        id: followTimer
                                        interval: 16
                                        onTriggered: logView.positionViewAtEnd()
                                    }

                                    delegate: TextEdit {
                                        required property string line
                                        required property int index
                                        width: ListView.view ? ListView.view.width - 12 : 0
                                        text: line
                                        textFormat: TextEdit.PlainText
                                        readOnly: true
                                        selectByMouse: true
                                        wrapMode: TextEdit.Wrap
                                        font.family: "monospace"
                                        font.pointSize: Theme.caption2.pointSize
                                        color: index === logView.count - 1 && vm.setupFailed ? pane.red : Theme.secondaryText
                                        selectionColor: Theme.accent
                                        selectedTextColor: Theme.accentText
                                    }
                                }
                            }
                            TintButton {
                                objectName: "copyLogButton"
                                Layout.alignment: Qt.AlignRight
                                text: "Copy Log"
                                font: Theme.caption
                                bordered: false
                                tint: Theme.accent
                                onClicked: vm.copyLog()
                            }
                        }

                        Caption {
                            objectName: "nodeHint"
                            visible: !vm.nodeInstalled
                            text: "Node.js is required. Install it with: sudo apt install nodejs npm"
                            color: pane.orange
                        }
                        Caption {
                            objectName: "chromiumHint"
                            visible: !vm.chromiumInstalled
                            text: "Chromium is required. Install it with: sudo apt install chromium"
                            color: pane.orange
                        }
                    }
                }
            }

            Confirmation {
                objectName: "stopDialog"
                title: "Stop the browser daemon?"
                message: "Any in-progress browser tasks will be interrupted."
                destructiveText: "Stop Daemon"
                visible: vm.showStopConfirm
                onConfirmed: vm.confirmStop()
                onClosed: vm.showStopConfirm = false
            }
            Confirmation {
                objectName: "restartDialog"
                title: "Restart the browser daemon?"
                message: "Any in-progress browser tasks will be interrupted."
                destructiveText: "Restart Daemon"
                visible: vm.showRestartConfirm
                onConfirmed: vm.confirmRestart()
                onClosed: vm.showRestartConfirm = false
            }
        }
    }
}
