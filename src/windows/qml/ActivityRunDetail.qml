import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The selected run: its header with Copy Log and Why? (whose explanation hangs from the
// button), and its timeline.
ColumnLayout {
    id: root

    required property ActivityViewModel viewModel
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    spacing: 0

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: header.implicitHeight + 24
        color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.03)
        RowLayout {
            id: header
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12
            ActivityStatusIcon { status: root.viewModel.selectedRun.status ?? "" }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                // One line, whatever the label holds: a long or many-line label must
                // leave the buttons beside it their room.
                Label {
                    objectName: "runTitle"
                    text: (root.viewModel.selectedRun.label ?? "").replace(/\s+/g, " ").trim()
                    textFormat: Text.PlainText
                    font: Theme.headline
                    color: Theme.primaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                }
                Row {
                    spacing: 8
                    Label {
                        textFormat: Text.PlainText
                        text: root.viewModel.selectedRun.autonomyLevel ?? ""
                        visible: text.length > 0
                        font: Theme.caption2
                        color: Theme.accent
                        leftPadding: 5; rightPadding: 5; topPadding: 2; bottomPadding: 2
                        background: Rectangle { radius: height / 2; color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12) }
                    }
                    Label { textFormat: Text.PlainText; text: root.viewModel.selectedRun.durationText ?? ""; visible: text.length > 0; font: Theme.caption2; color: Theme.secondaryText }
                    Label { textFormat: Text.PlainText; text: root.viewModel.selectedRun.tokenText ?? ""; visible: text.length > 0; font: Theme.caption2; color: Theme.secondaryText }
                }
            }
            ActivityButton {
                objectName: "copyLogButton"
                text: root.viewModel.copiedLog ? "Copied!" : "Copy Log"
                symbol: root.viewModel.copiedLog ? "checkmark" : "doc.on.doc"
                flat: true
                onClicked: root.viewModel.copyLog()
                Connections {
                    target: root.viewModel
                    function onCopiedLogChanged() {
                        if (root.viewModel.copiedLog)
                            Outcomes.say(whyButton, "Copied!")
                    }
                }
                RichTooltip {
                    title: "Copy Log"
                    body: "Copy the full task run log to your clipboard — useful for debugging or sharing."
                    icon: "doc.on.doc"
                }
            }
            ActivityButton {
                id: whyButton
                objectName: "whyButton"
                text: root.viewModel.explanation.isGenerating ? "" : "Why?"
                symbol: root.viewModel.explanation.isGenerating ? "" : "questionmark.circle"
                enabled: !root.viewModel.explanation.isGenerating
                Accessible.name: "Why?"
                onClicked: root.viewModel.explainSelectedRun()
                RichTooltip {
                    id: whyCard
                    // The card would cover the explanation that hangs from the same
                    // button: it stays shut while the explanation is open.
                    enabled: !(whyHolder.item && whyHolder.item.visible)
                    title: "Why?"
                    body: "Send the run log to the AI and get a 2-3 sentence explanation of what the agent did and why."
                    icon: "questionmark.circle"
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 14; height: 14; padding: 0
                    palette.dark: Theme.secondaryText
                    visible: root.viewModel.explanation.isGenerating
                    running: visible
                }

                // Made when the explanation is asked for and gone once closed: kept hidden, it
                // stayed in a screen reader's tree.
                PopupOnDemand {
                    id: whyHolder
                    // The explanation is said as it shows: at once when it was ready, else once
                    // it is written (or what went wrong).
                    property bool generating: root.viewModel.explanation.isGenerating
                    function sayExplanation() {
                        const explanation = root.viewModel.explanation
                        Outcomes.say(whyButton, explanation.isGenerating ? "Generating explanation…" : explanation.shownText)
                    }
                    onGeneratingChanged: if (!generating && item && item.visible) sayExplanation()
                    shown: root.viewModel.explanation.showPopover
                    popup: Popup {
                        id: whyPopover
                        objectName: "whyPopover"
                        y: whyButton.height + 4
                        x: whyButton.width - width
                        width: 320
                        padding: 12
                        // Kept inside the window, whatever the button's place.
                        margins: 6
                        // It takes the keys while open, so Escape closes it.
                        focus: true
                        onOpened: {
                            whyCard.hoverChanged(false)
                            whyHolder.sayExplanation()
                        }
                        onClosed: root.viewModel.explanation.showPopover = false
                        background: Rectangle {
                            radius: 8
                            color: Theme.background
                            border.width: 1
                            border.color: Theme.divider
                        }
                        contentItem: ColumnLayout {
                            spacing: 8
                            Row {
                                spacing: 6
                                Icon { name: "lightbulb"; size: 16; color: Theme.primaryText }
                                Label { text: "Explanation"; font: Theme.headline; color: Theme.primaryText }
                            }
                            Row {
                                visible: root.viewModel.explanation.isGenerating
                                spacing: 8
                                BusyIndicator { width: 16; height: 16; padding: 0; running: parent.visible; palette.dark: Theme.secondaryText }
                                Label { text: "Generating explanation…"; color: Theme.secondaryText; font: Theme.body }
                            }
                            ScrollView {
                                Layout.fillWidth: true
                                Layout.preferredHeight: Math.min(240, whyLabel.implicitHeight)
                                TextEdit {
                                    id: whyLabel
                                    objectName: "whyText"
                                    // Read out as the text it shows.
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                    Accessible.description: "Explanation"
                                    width: 296
                                    readOnly: true
                                    selectByMouse: true
                                    wrapMode: Text.Wrap
                                    font: Theme.callout
                                    color: Theme.primaryText
                                    textFormat: TextEdit.PlainText
                                    text: root.viewModel.explanation.text.length > 0 || !root.viewModel.explanation.isGenerating
                                          ? root.viewModel.explanation.shownText : "Generating…"
                                }
                            }
                            ActivityButton {
                                objectName: "whyRetry"
                                visible: root.viewModel.explanation.retryOffered
                                text: "Retry"
                                onClicked: root.viewModel.explainSelectedRun()
                            }
                        }
                    }
                }
            }
        }
    }
    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.divider }
    Label {
        objectName: "stepsLoadError"
        visible: root.viewModel.stepsLoadError.length > 0
        textFormat: Text.PlainText
        text: root.viewModel.stepsLoadError
        color: root.red
        font: Theme.caption
        padding: Theme.spacingM
    }

    ActivityStepList {
        viewModel: root.viewModel
        Layout.fillWidth: true
        Layout.fillHeight: true
    }
}
