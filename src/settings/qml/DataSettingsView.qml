import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrune

// The Data pane of the settings window: what Kestrune keeps, the agent's memory, and the
// resets. Every step that destroys data asks first and says what goes. The window sets
// paneVisible while the pane's tab is current and the window is shown; tests pass a view
// model made over their own services.
Item {
    id: pane

    property bool paneVisible: false
    property QtObject viewModel
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    implicitWidth: 600
    implicitHeight: 580

    Component {
        id: ownViewModel
        DataSettingsViewModel {}
    }

    Component.onCompleted: {
        if (!viewModel)
            viewModel = ownViewModel.createObject(pane)
        if (paneVisible)
            viewModel.appeared()
    }
    onPaneVisibleChanged: {
        if (!viewModel)
            return
        if (paneVisible)
            viewModel.appeared()
        else
            viewModel.disappeared()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    // Beside the view, not in it: a second child would undo the view's content size.
    FocusInView { flickable: scroll.contentItem }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: Theme.spacingS

            SectionHeader { text: "Storage"; Layout.topMargin: Theme.spacingXL }
            Group {
                FormRow {
                    label: "Sessions"
                    Label {
                        objectName: "sessionsValue"
                        textFormat: Text.PlainText
                        text: pane.viewModel ? pane.viewModel.sessionCount : ""
                        font: Theme.body
                        color: Theme.secondaryText
                    }
                }
                Divider {}
                FormRow {
                    label: "Database Size"
                    Label {
                        objectName: "dbSizeValue"
                        textFormat: Text.PlainText
                        text: pane.viewModel ? pane.viewModel.dbSize : ""
                        font: Theme.body
                        color: Theme.secondaryText
                    }
                }
                Divider {}
                FormRow {
                    label: "Location"
                    SmallButton {
                        objectName: "showInFolderButton"
                        text: "Show in Folder"
                        onClicked: pane.viewModel.revealDatabase()
                    }
                }
                Caption {
                    objectName: "databasePath"
                    text: pane.viewModel ? pane.viewModel.databasePath : ""
                    elide: Text.ElideMiddle
                    wrapMode: Text.NoWrap
                }
                Caption {
                    objectName: "databaseWarning"
                    visible: text.length > 0
                    text: pane.viewModel ? pane.viewModel.databaseWarning : ""
                    color: Theme.warning
                }
            }

            SectionHeader { text: "Memory" }
            Group {
                FormRow {
                    label: "Agent Memory"
                    RowLayout {
                        spacing: Theme.spacingM
                        SmallButton {
                            objectName: "viewEditMemoryButton"
                            text: "View / Edit"
                            onClicked: pane.viewModel.showMemorySheet = true
                        }
                        SmallButton {
                            objectName: "clearMemoryButton"
                            text: "Clear"
                            textColor: pane.red
                            onClicked: pane.viewModel.requestClearMemory()
                        }
                    }
                }
                Caption {
                    text: "What the agent remembers across conversations. Also stores post-task Reflexion notes."
                }
                Caption {
                    objectName: "memoryError"
                    visible: text.length > 0
                    text: pane.viewModel ? pane.viewModel.memoryError : ""
                    color: pane.red
                }
            }

            SectionHeader { text: "Danger Zone" }
            Group {
                SmallButton {
                    objectName: "resetTutorialButton"
                    text: "Reset Tutorial Progress"
                    textColor: Theme.secondaryText
                    onClicked: pane.viewModel.resetTutorial()
                }
                SmallButton {
                    objectName: "resetOnboardingButton"
                    text: "Reset Onboarding"
                    textColor: pane.red
                    onClicked: pane.viewModel.requestResetOnboarding()
                }
                SmallButton {
                    objectName: "exportButton"
                    text: "Export Sessions (JSON)"
                    enabled: pane.viewModel && !pane.viewModel.isExporting
                    onClicked: exportDialogLoader.show()
                }
                Caption {
                    objectName: "exportStatus"
                    visible: text.length > 0
                    text: pane.viewModel ? pane.viewModel.exportStatus : ""
                    color: pane.viewModel && pane.viewModel.exportFailed ? pane.red : Theme.secondaryText
                }
                SmallButton {
                    objectName: "deleteAllButton"
                    text: "Delete All Sessions"
                    textColor: pane.red
                    enabled: pane.viewModel && pane.viewModel.canDeleteAll
                    onClicked: pane.viewModel.requestDeleteAll()
                }
                Caption {
                    objectName: "deleteUnavailable"
                    visible: pane.viewModel && !pane.viewModel.canDeleteAll
                    text: "Unavailable while a chat is answering."
                }
                Caption {
                    objectName: "deleteError"
                    visible: text.length > 0
                    text: pane.viewModel ? pane.viewModel.deleteError : ""
                    color: pane.red
                }
            }
            Item { implicitHeight: Theme.spacingXL }
        }
    }

    // Made at the first export and kept with the window: Qt's file dialog, destroyed on its own
    // while a screen reader listens, crashed Kestrune (the window withdraws it first).
    Loader {
        id: exportDialogLoader
        // Where the keys were when the dialog opened, and where they landed when it closed: the
        // export's outcome is said as it shows, and the keys come back to its button, which
        // the export holds disabled while it writes.
        property var place: null
        property Item landed: null
        active: false
        function show() {
            const window = pane.Window.window
            place = window && window.activeFocusItem ? Outcomes.remember(window.activeFocusItem) : null
            if (!active) {
                active = true
                return
            }
            item.selectedFile = pane.viewModel.suggestedExportUrl()
            item.open()
        }
        sourceComponent: FileDialog {
            objectName: "exportDialog"
            title: "Export Sessions"
            fileMode: FileDialog.SaveFile
            // The dialog's own button would read "Open" for a save.
            acceptLabel: "Save"
            nameFilters: ["JSON files (*.json)"]
            defaultSuffix: "json"
            selectedFile: pane.viewModel.suggestedExportUrl()
            onAccepted: pane.viewModel.exportSessions(selectedFile.toString())
            onVisibleChanged: {
                if (!visible && exportDialogLoader.place)
                    Qt.callLater(() => exportDialogLoader.landed = exportDialogLoader.place.restore(Qt.OtherFocusReason))
            }
        }
        onLoaded: item.open()
        Connections {
            target: pane.viewModel
            function onExportChanged() {
                const loader = exportDialogLoader
                if (pane.viewModel.isExporting || pane.viewModel.exportStatus.length === 0)
                    return
                const window = pane.Window.window
                const stayed = loader.place && window && window.activeFocusItem === loader.landed
                if (loader.place)
                    loader.place.restore(Qt.OtherFocusReason, stayed)
                loader.place = null
                loader.landed = null
                Outcomes.say(pane, pane.viewModel.exportStatus)
            }
        }
    }

    // A fresh sheet each time: it starts from the file, never from an earlier visit's edits.
    PopupOnDemand {
        anchors.fill: parent
        shown: pane.viewModel ? pane.viewModel.showMemorySheet : false
        onClosed: pane.viewModel.showMemorySheet = false
        popup: Component { MemoryEditorSheet {} }
    }

    PopupOnDemand {
        anchors.fill: parent
        shown: pane.viewModel ? pane.viewModel.showClearMemoryConfirm : false
        onClosed: pane.viewModel.cancelClearMemory()
        popup: Component {
            SettingsConfirmation {
                objectName: "clearMemoryDialog"
                title: "Clear agent memory?"
                message: pane.viewModel.clearMemoryMessage
                destructiveText: "Clear Memory"
                onConfirmed: pane.viewModel.confirmClearMemory()
            }
        }
    }
    PopupOnDemand {
        anchors.fill: parent
        shown: pane.viewModel ? pane.viewModel.showResetOnboardingConfirm : false
        onClosed: pane.viewModel.cancelResetOnboarding()
        popup: Component {
            SettingsConfirmation {
                objectName: "resetOnboardingDialog"
                title: "Reset onboarding and quit?"
                message: "This will reset the setup wizard and quit Kestrune. Your data and API keys are not affected."
                destructiveText: "Reset and Quit"
                onConfirmed: pane.viewModel.confirmResetOnboarding()
            }
        }
    }
    PopupOnDemand {
        anchors.fill: parent
        shown: pane.viewModel ? pane.viewModel.showDeleteConfirm : false
        onClosed: pane.viewModel.cancelDeleteAll()
        popup: Component {
            SettingsConfirmation {
                objectName: "deleteDialog"
                title: "Delete all sessions and messages?"
                message: pane.viewModel.deleteMessage
                destructiveText: "Delete Everything"
                onConfirmed: {
                    pane.viewModel.confirmDeleteAll()
                    Outcomes.say(pane, pane.viewModel.deleteError || "All sessions deleted.")
                }
            }
        }
    }

    component SectionHeader: Label {
        textFormat: Text.PlainText
        font: Theme.headline
        color: Theme.secondaryText
        Layout.leftMargin: Theme.spacingXL + Theme.spacingXS
        Layout.topMargin: Theme.spacingM
    }

    component Group: Rectangle {
        default property alias rows: rowsColumn.data
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacingXL
        Layout.rightMargin: Theme.spacingXL
        implicitHeight: rowsColumn.implicitHeight + 2 * Theme.spacingM
        radius: 8
        color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, Theme.dark ? 0.05 : 0.03)
        border.width: 1
        border.color: Theme.divider

        ColumnLayout {
            id: rowsColumn
            anchors.fill: parent
            anchors.margins: Theme.spacingM
            anchors.leftMargin: Theme.spacingL
            anchors.rightMargin: Theme.spacingL
            spacing: Theme.spacingS
        }
    }

    component FormRow: RowLayout {
        property alias label: rowLabel.text
        Layout.fillWidth: true
        Layout.minimumHeight: 28
        spacing: Theme.spacingM
        Label {
            id: rowLabel
            font: Theme.body
            color: Theme.primaryText
            Layout.fillWidth: true
        }
    }

    component Caption: Label {
        textFormat: Text.PlainText
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    component SmallButton: ThemedButton {
        id: smallButton
        property color textColor: Theme.primaryText
        topPadding: 3
        bottomPadding: 3
        leftPadding: Theme.spacingL
        rightPadding: Theme.spacingL
        contentItem: Text {
            textFormat: Text.PlainText
            text: smallButton.text
            font: smallButton.font
            color: smallButton.textColor
            opacity: smallButton.enabled ? 1 : 0.45
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
