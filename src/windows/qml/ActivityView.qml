import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The activity window's whole content: recorded runs by day on the left, the selected run's
// header and step timeline on the right. All state lives in the view model.
Rectangle {
    id: root

    required property ActivityViewModel viewModel
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color quaternaryText: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.25)

    implicitWidth: 900
    implicitHeight: 620
    color: Theme.background

    Component.onCompleted: viewModel.appeared()
    Component.onDestruction: viewModel.disappeared()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ActivityRunList {
            viewModel: root.viewModel
            Layout.preferredWidth: 280
            Layout.minimumWidth: 240
            Layout.fillWidth: true // shares the width with the detail, as the layout it was did
            Layout.fillHeight: true
        }

        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: Theme.divider
        }

        // ---- detail column --------------------------------------------------------------
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 440

            ColumnLayout {
                id: placeholder
                objectName: "placeholder"
                anchors.centerIn: parent
                visible: root.viewModel.selectedRun.label === undefined
                spacing: 8
                Icon { name: "sidebar.left"; size: 40; color: root.quaternaryText; Layout.alignment: Qt.AlignHCenter }
                Label { text: "Select a run from the sidebar to view its timeline"; color: Theme.secondaryText; font: Theme.body; Layout.alignment: Qt.AlignHCenter }
                Label { text: "Use ↑↓ arrow keys to navigate"; color: Theme.tertiaryText; font: Theme.caption; Layout.alignment: Qt.AlignHCenter }
            }

            ActivityRunDetail {
                objectName: "runDetail"
                viewModel: root.viewModel
                anchors.fill: parent
                visible: !placeholder.visible
            }
        }
    }

    // ---- confirmations ------------------------------------------------------------------
    component Confirmation: Dialog {
        id: dialog
        property string message
        property string destructiveText
        signal confirmed()
        x: (root.width - width) / 2
        y: (root.height - height) / 3
        modal: true
        // The keys go to it while it is open: Tab moves between its buttons, Escape cancels.
        focus: true
        // Each opening starts on Cancel, also when the last one ended on the destructive button:
        // the revert dialog is one dialog shown again for every step. Given here only, as from the
        // keyboard, so that Cancel draws its ring (focus it already had would keep its old reason).
        onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
        width: 380
        padding: 16
        background: Rectangle { radius: 8; color: Theme.background; border.width: 1; border.color: Theme.divider }
        header: Label {
            text: dialog.title
            textFormat: Text.PlainText
            font: Theme.headline
            color: Theme.primaryText
            padding: 16
            bottomPadding: 0
            wrapMode: Text.Wrap
        }
        contentItem: ColumnLayout {
            spacing: 16
            Label {
                objectName: dialog.objectName + "Message"
                text: dialog.message
                textFormat: Text.PlainText // paths and run labels come from the model
                visible: text.length > 0
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font: Theme.body
                Layout.fillWidth: true
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                ThemedButton {
                    id: cancelButton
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
                        color: root.red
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

    Confirmation {
        objectName: "deleteDialog"
        title: "Delete this run?"
        message: root.viewModel.deleteMessage
        destructiveText: "Delete"
        visible: root.viewModel.runToDelete.length > 0
        onConfirmed: root.viewModel.confirmDelete()
        onClosed: root.viewModel.runToDelete = ""
    }
    Confirmation {
        objectName: "clearAllDialog"
        title: "Clear all activity?"
        message: root.viewModel.clearAllMessage
        destructiveText: "Delete All"
        visible: root.viewModel.showClearAllConfirm
        onConfirmed: root.viewModel.confirmClearAll()
        onClosed: root.viewModel.showClearAllConfirm = false
    }
    Confirmation {
        objectName: "revertDialog"
        title: root.viewModel.fileRevert.prompt.title ?? ""
        message: root.viewModel.fileRevert.prompt.message ?? ""
        destructiveText: root.viewModel.fileRevert.prompt.button ?? "Revert"
        visible: root.viewModel.fileRevert.prompt.stepId !== undefined
        onConfirmed: root.viewModel.fileRevert.confirm()
        onClosed: root.viewModel.fileRevert.cancel()
    }
}
