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
        // Each opening starts on Cancel, also when one made for one step is shown again for the
        // next. Given here only, as from the keyboard, so that Cancel draws its ring (focus it
        // already had would keep its old reason).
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

    // Each confirmation is made when the model asks for it and dropped once it has closed: a
    // dialog kept hidden stays in the accessibility tree, and a screen reader hears of every
    // change to it. When it closes the keys go back where they were, or, when that control went
    // with what was confirmed (a deleted run, a reverted step's button), to the list it was in.
    component ConfirmationOnDemand: Loader {
        id: holder
        // The model asks for the confirmation.
        property bool asked
        property Item returnTo: null
        property Item returnWithin: null
        // Closed by the user or by the model.
        signal dismissed()

        active: false
        onAskedChanged: asked ? show() : (item ? item.close() : undefined)
        Component.onCompleted: if (asked) show()

        function show() {
            if (!active) {
                // A menu the confirmation was asked from has the keys now: they go back to
                // where they were before it.
                returnTo = root.lastFocus
                returnWithin = null
                for (let up = returnTo; up && up !== root && !returnWithin; up = up.parent)
                    returnWithin = up.activeFocusOnTab ? up : null
                active = true
            }
            if (item && !item.visible)
                item.open()
        }
        function release() {
            if (asked || !item || item.visible)
                return
            active = false
            const window = root.Window.window
            // A row taken from its list and not yet destroyed is in no window.
            const shown = item => item && item.visible && item.Window.window === window
            const back = shown(returnTo) ? returnTo : returnWithin
            returnTo = returnWithin = null
            const now = window ? window.activeFocusItem : null
            if (shown(back) && (!now || now === window.contentItem || !now.activeFocusOnTab))
                back.forceActiveFocus(Qt.PopupFocusReason)
        }

        Connections {
            target: holder.item
            function onClosed() {
                holder.dismissed()
                // After the handlers of the button that closed it have run.
                Qt.callLater(holder.release)
            }
        }
    }

    // The control in this view that last had the keys, for a confirmation to give them back to.
    property Item lastFocus: null
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            const now = root.Window.activeFocusItem
            for (let up = now; up; up = up.parent) {
                if (up === root) {
                    root.lastFocus = now
                    return
                }
            }
        }
    }

    ConfirmationOnDemand {
        asked: root.viewModel.runToDelete.length > 0
        onDismissed: root.viewModel.runToDelete = ""
        sourceComponent: Confirmation {
            objectName: "deleteDialog"
            title: "Delete this run?"
            message: root.viewModel.deleteMessage
            destructiveText: "Delete"
            onConfirmed: root.viewModel.confirmDelete()
        }
    }
    ConfirmationOnDemand {
        asked: root.viewModel.showClearAllConfirm
        onDismissed: root.viewModel.showClearAllConfirm = false
        sourceComponent: Confirmation {
            objectName: "clearAllDialog"
            title: "Clear all activity?"
            message: root.viewModel.clearAllMessage
            destructiveText: "Delete All"
            onConfirmed: root.viewModel.confirmClearAll()
        }
    }
    ConfirmationOnDemand {
        asked: root.viewModel.fileRevert.prompt.stepId !== undefined
        onDismissed: root.viewModel.fileRevert.cancel()
        sourceComponent: Confirmation {
            objectName: "revertDialog"
            title: root.viewModel.fileRevert.prompt.title ?? ""
            message: root.viewModel.fileRevert.prompt.message ?? ""
            destructiveText: root.viewModel.fileRevert.prompt.button ?? "Revert"
            onConfirmed: root.viewModel.fileRevert.confirm()
        }
    }
}
