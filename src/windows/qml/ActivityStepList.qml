import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The selected run's timeline: one row per step, a dot in its phase's colour, the detail
// opened by a click or Return, and the revert of a recorded file write.
ListView {
    id: stepList

    required property ActivityViewModel viewModel
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color green: Theme.dark ? "#30d158" : "#248a3d"
    readonly property color quaternaryText: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.25)

    function phaseColor(phase) {
        switch (phase) {
        case "plan": return "#5856d6"
        case "toolCall": return "#0a84ff"
        case "toolResult": return "#8e8e93"
        case "reflection": return "#ff9500"
        case "done": return stepList.green
        default: return stepList.red
        }
    }

    objectName: "stepList"
    clip: true
    topMargin: 8
    bottomMargin: 8
    model: stepList.viewModel.steps
    boundsBehavior: Flickable.StopAtBounds
    // Out of a screen reader's count of the steps, which it takes from the list's children.
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; Accessible.ignored: true }
    // Reached by Tab; the arrows move through the steps, Return or Space opens
    // or closes the current one.
    activeFocusOnTab: true
    keyNavigationEnabled: true
    onCurrentIndexChanged: if (activeFocus) positionViewAtIndex(currentIndex, ListView.Contain)
    Keys.onReturnPressed: toggleCurrent()
    Keys.onEnterPressed: toggleCurrent()
    Keys.onSpacePressed: toggleCurrent()
    function toggleCurrent() {
        if (currentItem && currentItem.expandable)
            stepList.viewModel.steps.toggleExpanded(currentItem.stepId)
    }
    Accessible.role: Accessible.List
    Accessible.name: "Timeline"
    // Another run starts at the top of its timeline; a reload of the same run keeps the place.
    readonly property string shownRunId: stepList.viewModel.selectedRunId
    onShownRunIdChanged: positionViewAtBeginning()
    delegate: Column {
        id: stepRow
        required property int index
        required property string stepId
        required property string phase
        required property string badge
        required property string summary
        required property string detail
        required property bool showsDetail
        required property bool expandable
        required property bool isError
        required property string durationText
        required property bool hasBackup
        required property bool expanded
        required property string revertStatus
        required property bool isLast
        readonly property color tint: stepList.phaseColor(phase)
        onRevertStatusChanged: outcome.say(revertStatus)
        // Opened or closed by the keys, the step says so: a reader does not tell a change of
        // the description of the row it is on.
        onExpandedChanged: {
            if (stepList.activeFocus && ListView.isCurrentItem)
                outcome.say(expanded ? "Expanded" + (showsDetail ? ". " + detail : "") : "Collapsed")
        }

        // How a revert went, said as it shows: the keys stay on the step it was asked from.
        // Inside the row, so that the list's children stay its steps alone.
        SpokenNotice {
            id: outcome
            objectName: "revertOutcome" + stepRow.index
        }

        objectName: "stepRow" + index
        width: ListView.view.width
        Accessible.role: Accessible.ListItem
        Accessible.name: stepRow.badge + ": " + stepRow.summary
                         + (stepRow.durationText.length > 0 ? ", " + stepRow.durationText : "")
        // Met by the keys, an expandable step says whether it is open (a list item has no such
        // state of its own to a reader here), and what it opened to.
        Accessible.description: !stepRow.expandable ? ""
            : !stepRow.expanded ? "collapsed"
            : "expanded" + (stepRow.showsDetail ? ". " + stepRow.detail : "")
                + (stepRow.revertStatus.length > 0 ? ". " + stepRow.revertStatus : "")
        Accessible.focusable: true
        Accessible.focused: stepRow.activeFocus
        // A reader's press opens or closes the step, as a click does.
        Accessible.onPressAction: if (stepRow.expandable) stepList.viewModel.steps.toggleExpanded(stepRow.stepId)

        Item {
            width: parent.width
            height: stepBody.implicitHeight + 12
            Rectangle {
                x: 12; y: 11
                width: 10; height: 10; radius: 5
                color: stepRow.tint
                Accessible.name: "Status: " + stepRow.badge
            }
            ColumnLayout {
                id: stepBody
                x: 30; y: 6
                width: parent.width - 30 - 12
                spacing: 4
                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Label {
                        textFormat: Text.PlainText
                        text: stepRow.badge
                        font.pointSize: Theme.caption2.pointSize
                        font.weight: Font.DemiBold
                        color: stepRow.tint
                        leftPadding: 5; rightPadding: 5; topPadding: 2; bottomPadding: 2
                        background: Rectangle { radius: 4; color: Qt.rgba(stepRow.tint.r, stepRow.tint.g, stepRow.tint.b, 0.12) }
                    }
                    Label {
                        textFormat: Text.PlainText
                        text: stepRow.summary
                        font: Theme.callout
                        color: stepRow.isError ? stepList.red : Theme.primaryText
                        wrapMode: Text.Wrap
                        maximumLineCount: stepRow.expanded ? 100000 : 2
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        visible: stepRow.durationText.length > 0
                        textFormat: Text.PlainText
                        text: stepRow.durationText
                        font: Theme.caption2
                        color: Theme.tertiaryText
                    }
                    Icon {
                        visible: stepRow.expandable
                        name: stepRow.expanded ? "chevron.up" : "chevron.down"
                        size: 10
                        color: Theme.tertiaryText
                    }
                }
                Label {
                    visible: stepRow.expanded && stepRow.showsDetail
                    textFormat: Text.PlainText
                    text: stepRow.detail
                    font.family: "monospace"
                    font.pointSize: Theme.caption.pointSize
                    color: Theme.secondaryText
                    wrapMode: Text.WrapAnywhere
                    padding: 8
                    Layout.fillWidth: true
                    background: Rectangle { radius: 6; color: Qt.rgba(stepList.quaternaryText.r, stepList.quaternaryText.g, stepList.quaternaryText.b, 0.16) }
                }
                Item {
                    visible: stepRow.expanded && stepRow.hasBackup
                    implicitHeight: revertButton.visible ? revertButton.implicitHeight : revertText.implicitHeight
                    implicitWidth: revertButton.visible ? revertButton.implicitWidth : revertText.implicitWidth
                    ActivityButton {
                        id: revertButton
                        objectName: "revertButton" + stepRow.index
                        visible: stepRow.revertStatus.length === 0
                        text: "Revert file"
                        symbol: "arrow.uturn.backward"
                        onClicked: stepList.viewModel.fileRevert.request(stepRow.stepId)
                        // Gone once the revert is done: the keys go back to its step, not on
                        // to the next control.
                        onVisibleChanged: {
                            if (visible || !activeFocus)
                                return
                            stepList.currentIndex = stepRow.index
                            stepRow.forceActiveFocus(Qt.OtherFocusReason)
                        }
                    }
                    Label {
                        id: revertText
                        objectName: "revertStatus" + stepRow.index
                        visible: stepRow.revertStatus.length > 0
                        textFormat: Text.PlainText
                        text: stepRow.revertStatus
                        font: Theme.caption2
                        color: Theme.secondaryText
                    }
                }
            }
            TapHandler {
                enabled: stepRow.expandable
                onTapped: stepList.viewModel.steps.toggleExpanded(stepRow.stepId)
            }
        }
        Rectangle {
            visible: !stepRow.isLast
            x: 16.5 // under the dots
            width: 1
            height: 12
            color: Qt.rgba(stepList.quaternaryText.r, stepList.quaternaryText.g, stepList.quaternaryText.b, 0.6)
        }
    }
}
