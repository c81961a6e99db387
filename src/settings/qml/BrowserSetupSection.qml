import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The Browser pane's set-up of the daemon's project while it is not ready: what is installed,
// the install with its log, and what to install by hand.
BrowserSectionBox {
    id: section

    required property BrowserPaneViewModel vm
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color green: Theme.dark ? "#30d158" : "#248a3d"
    readonly property color orange: Theme.warning

    component Badge: Label {
        textFormat: Text.PlainText
        id: badge
        property bool present: false
        readonly property color tone: badge.present ? section.green : section.red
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

    objectName: "setupSection"
    visible: vm.setupSectionVisible

    // An install asked for ends with its outcome said: the failure, or the daemon it started
    // running. The keys, on the install button, which the install disables and a success hides,
    // go to the nearest control beside it.
    property var installPlace: null
    property bool installAsked: false
    function sayDaemon() {
        if (!vm.daemonRunning)
            return
        installAsked = false
        Outcomes.say(section, "Browser daemon running")
    }
    Connections {
        target: section.vm
        function onSetupStateChanged() {
            if (section.vm.setupRunning || !section.installPlace)
                return
            const place = section.installPlace
            section.installPlace = null
            Qt.callLater(() => place.restore(Qt.TabFocusReason))
            if (section.vm.setupFailed) {
                section.installAsked = false
                Outcomes.say(section, "Setup failed. Check the log below.")
            } else {
                section.sayDaemon()
            }
        }
        function onDaemonChanged() {
            if (section.installAsked && !section.vm.setupRunning)
                section.sayDaemon()
        }
    }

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
            onClicked: {
                section.installPlace = Outcomes.remember(this)
                section.installAsked = true
                vm.install()
            }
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
        BrowserTintButton {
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
        color: section.red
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
                    color: index === logView.count - 1 && vm.setupFailed ? section.red : Theme.secondaryText
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.accentText
                }
            }
        }
        BrowserTintButton {
            objectName: "copyLogButton"
            Layout.alignment: Qt.AlignRight
            text: "Copy Log"
            font: Theme.caption
            bordered: false
            tint: Theme.accent
            onClicked: vm.copyLog()
        }
    }

    BrowserCaption {
        objectName: "nodeHint"
        visible: !vm.nodeInstalled
        text: "Node.js is required. Install it with: sudo apt install nodejs npm"
        color: section.orange
    }
    BrowserCaption {
        objectName: "chromiumHint"
        visible: !vm.chromiumInstalled
        text: "Chromium is required. Install it with: sudo apt install chromium"
        color: section.orange
    }
}
