import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The diagnostic centre's health report: its time and re-run button, the summary line, the
// checks with their suggested fixes and the recurring log errors.
ColumnLayout {
    id: root

    required property DiagnosticHealth health

    spacing: 0

    // A re-run the user asked for ends with its summary said; asked by keys, the keys come back
    // to the button, which hides while the checks run.
    property bool rerunAsked: false
    property var rerunPlace: null
    Connections {
        target: root.health
        function onIsRunningDiagnosticsChanged() {
            if (root.health.isRunningDiagnostics || !root.rerunAsked)
                return
            root.rerunAsked = false
            if (root.rerunPlace)
                root.rerunPlace.restore(Qt.TabFocusReason, true)
            root.rerunPlace = null
            Outcomes.say(rerun, root.health.summaryLine)
        }
    }

    function statusColor(status) {
        return status === "critical" ? ChatColors.red : status === "warning" ? ChatColors.orange : ChatColors.green
    }
    function statusSymbol(status) {
        return status === "critical" ? "xmark.circle.fill"
             : status === "warning" ? "exclamationmark.circle.fill" : "checkmark.circle.fill"
    }

    RowLayout {
        objectName: "healthHeader"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 12
        Layout.bottomMargin: 8
        spacing: 8
        Icon {
            name: "stethoscope"
            size: 18
            color: Theme.secondaryText
            Accessible.ignored: true
        }
        Text {
            text: qsTr("System Health")
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.headline
            color: Theme.primaryText
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "healthTime"
            visible: root.health.hasHealthReport
            textFormat: Text.PlainText
            text: root.health.healthTime
            font.pointSize: Theme.caption.pointSize - 1
            color: Theme.tertiaryText
        }
        Item {
            implicitWidth: 20
            implicitHeight: 20
            BusyIndicator {
                objectName: "rerunSpinner"
                anchors.fill: parent
                visible: root.health.isRunningDiagnostics
                running: visible
                padding: 0
                palette.dark: Theme.secondaryText
            }
            DiagnosticButton {
                id: rerun
                objectName: "rerunButton"
                anchors.centerIn: parent
                visible: !root.health.isRunningDiagnostics
                enabled: !root.health.isRunningDiagnostics
                symbol: "arrow.clockwise"
                tip: qsTr("Re-run diagnostics")
                onClicked: {
                    root.rerunPlace = activeFocus ? Outcomes.remember(rerun) : null
                    root.rerunAsked = true
                    root.health.runDiagnostics()
                }
            }
        }
    }

    RowLayout {
        objectName: "summaryLine"
        visible: root.health.hasHealthReport
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 8
        spacing: 6
        Icon {
            name: root.statusSymbol(root.health.summaryStatus)
            color: root.statusColor(root.health.summaryStatus)
            size: 12
            Accessible.ignored: true
        }
        Text {
            objectName: "summaryText"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            text: root.health.summaryLine
            font: Theme.caption
            color: root.statusColor(root.health.summaryStatus)
        }
    }

    Divider { opacity: 0.3 }

    Item {
        objectName: "healthLoading"
        visible: !root.health.hasHealthReport
        Layout.fillWidth: true
        implicitHeight: 60
        Row {
            anchors.centerIn: parent
            spacing: 8
            BusyIndicator {
                width: 16
                height: 16
                padding: 0
                running: parent.parent.visible
                palette.dark: Theme.secondaryText
            }
            Text {
                text: qsTr("Running diagnostics...")
                font: Theme.caption
                color: Theme.secondaryText
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    ScrollView {
        objectName: "healthList"
        visible: root.health.hasHealthReport
        Layout.fillWidth: true
        // At most 180 high, ending after a whole row: a row cut in half at the box's edge
        // reads as a drawing fault until it is scrolled.
        Layout.preferredHeight: {
            const limit = 180
            if (healthColumn.implicitHeight <= limit)
                return healthColumn.implicitHeight
            let end = 0
            for (let i = 0; i < healthColumn.children.length; ++i) {
                const row = healthColumn.children[i]
                const bottom = row.y + row.height
                if (row.visible && row.height > 0 && bottom <= limit)
                    end = Math.max(end, bottom)
            }
            return end > 0 ? end : limit
        }
        clip: true
        contentWidth: availableWidth

        Column {
            id: healthColumn
            width: parent.width

            Repeater {
                model: root.health.healthChecks
                delegate: RowLayout {
                    required property var modelData
                    required property int index
                    objectName: "checkRow" + index
                    width: healthColumn.width
                    // Read as one row: its area, what was found, its state and the fix.
                    Accessible.role: Accessible.ListItem
                    Accessible.name: modelData.area + ": " + modelData.detail
                    Accessible.description: (modelData.status === "critical" ? qsTr("Critical")
                                            : modelData.status === "warning" ? qsTr("Warning") : qsTr("OK"))
                                            + (modelData.suggestedFix.length > 0 ? ". " + modelData.suggestedFix : "")
                    spacing: 10
                    Item { implicitWidth: 6; implicitHeight: 1 }
                    Icon {
                        name: root.statusSymbol(modelData.status)
                        color: root.statusColor(modelData.status)
                        size: 10
                        Accessible.ignored: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: modelData.area
                        font: Theme.caption
                        color: Theme.primaryText
                        Layout.preferredWidth: 110
                        elide: Text.ElideRight
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: modelData.detail
                        font: Theme.caption
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    // The fix is the one thing to act on: wrapped, never cut.
                    Text {
                        objectName: "suggestedFix" + index
                        visible: modelData.suggestedFix.length > 0
                        textFormat: Text.PlainText
                        text: modelData.suggestedFix
                        font.pointSize: Theme.caption.pointSize - 1
                        color: Theme.tertiaryText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignRight
                        Layout.preferredWidth: Math.min(implicitWidth, 180)
                        Layout.maximumWidth: 180
                    }
                    Item { implicitWidth: 6; implicitHeight: 1 }
                }
            }

            Item {
                visible: root.health.errorPatterns.length > 0
                width: healthColumn.width
                height: 9
                Divider {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    opacity: 0.3
                }
            }
            Repeater {
                model: root.health.errorPatterns
                delegate: Text {
                    required property string modelData
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, healthColumn.width)
                    leftPadding: 16
                    rightPadding: 16
                    topPadding: 3
                    bottomPadding: 3
                    textFormat: Text.PlainText
                    text: modelData
                    font: Theme.caption
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
