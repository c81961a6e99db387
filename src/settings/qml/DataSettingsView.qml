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
    property var memorySheet: null
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    implicitWidth: 600
    implicitHeight: 580

    Component {
        id: ownViewModel
        DataSettingsViewModel {}
    }
    Component {
        id: sheetComponent
        MemoryEditorSheet {}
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

    // A fresh sheet each time: it starts from the file, never from an earlier visit's edits.
    function openMemorySheet() {
        if (memorySheet)
            return
        memorySheet = sheetComponent.createObject(pane)
        memorySheet.closed.connect(function () {
            const sheet = pane.memorySheet
            pane.memorySheet = null
            pane.viewModel.showMemorySheet = false
            sheet.destroy()
        })
        memorySheet.open()
    }

    Connections {
        target: pane.viewModel
        function onShowMemorySheetChanged() {
            if (pane.viewModel.showMemorySheet)
                pane.openMemorySheet()
        }
        function onShowDeleteConfirmChanged() {
            pane.viewModel.showDeleteConfirm ? deleteDialog.open() : deleteDialog.close()
        }
        function onShowClearMemoryConfirmChanged() {
            pane.viewModel.showClearMemoryConfirm ? clearMemoryDialog.open() : clearMemoryDialog.close()
        }
        function onShowResetOnboardingConfirmChanged() {
            pane.viewModel.showResetOnboardingConfirm ? resetOnboardingDialog.open() : resetOnboardingDialog.close()
        }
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
        active: false
        function show() {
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
        }
        onLoaded: item.open()
    }

    Confirmation {
        id: clearMemoryDialog
        objectName: "clearMemoryDialog"
        title: "Clear agent memory?"
        message: pane.viewModel ? pane.viewModel.clearMemoryMessage : ""
        destructiveText: "Clear Memory"
        onConfirmed: pane.viewModel.confirmClearMemory()
        onClosed: pane.viewModel.cancelClearMemory()
    }
    Confirmation {
        id: resetOnboardingDialog
        objectName: "resetOnboardingDialog"
        title: "Reset onboarding and quit?"
        message: "This will reset the setup wizard and quit Kestrune. Your data and API keys are not affected."
        destructiveText: "Reset and Quit"
        onConfirmed: pane.viewModel.confirmResetOnboarding()
        onClosed: pane.viewModel.cancelResetOnboarding()
    }
    Confirmation {
        id: deleteDialog
        objectName: "deleteDialog"
        title: "Delete all sessions and messages?"
        message: pane.viewModel ? pane.viewModel.deleteMessage : ""
        destructiveText: "Delete Everything"
        onConfirmed: pane.viewModel.confirmDeleteAll()
        onClosed: pane.viewModel.cancelDeleteAll()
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

    component Confirmation: Dialog {
        id: dialog
        property string message
        property string destructiveText
        signal confirmed()
        parent: pane
        anchors.centerIn: parent
        modal: true
        // Each opening starts on Cancel, also when the last one ended on the other button, and
        // shows its ring: a button draws one only for focus that came as from the keyboard.
        onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
        width: 400
        padding: Theme.spacingXL
        background: Rectangle { radius: 8; color: Theme.background; border.width: 1; border.color: Theme.divider }
        header: Label {
            textFormat: Text.PlainText
            text: dialog.title
            font: Theme.headline
            color: Theme.primaryText
            padding: Theme.spacingXL
            bottomPadding: 0
            wrapMode: Text.Wrap
        }
        contentItem: ColumnLayout {
            spacing: Theme.spacingXL
            Label {
                objectName: dialog.objectName + "Message"
                textFormat: Text.PlainText
                text: dialog.message
                visible: text.length > 0
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font: Theme.body
                Layout.fillWidth: true
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: Theme.spacingM
                ThemedButton {
                    id: cancelButton
                    objectName: dialog.objectName + "Cancel"
                    text: "Cancel"
                    onClicked: dialog.close()
                }
                ThemedButton {
                    id: confirmButton
                    objectName: dialog.objectName + "Confirm"
                    text: dialog.destructiveText
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: confirmButton.text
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
}
