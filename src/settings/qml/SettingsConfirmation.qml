import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// Asks before a step that destroys or interrupts: a title, what goes, Cancel and the red button
// that does it. Its pieces are named after its objectName ("…Title", "…Message", "…Cancel",
// "…Confirm"). Each opening starts on Cancel, also when the last one ended on the other button,
// and shows its ring: a button draws one only for focus that came as from the keyboard.
Dialog {
    id: dialog

    property string message
    property string destructiveText
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    signal confirmed()

    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 3 : 0
    width: parent ? Math.min(400, parent.width - 40) : 400
    modal: true
    padding: Theme.spacingXL
    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)

    background: Rectangle { radius: 8; color: Theme.background; border.width: 1; border.color: Theme.divider }
    header: Label {
        objectName: dialog.objectName + "Title"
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
                onClicked: dialog.reject()
            }
            ThemedButton {
                id: confirmButton
                objectName: dialog.objectName + "Confirm"
                text: dialog.destructiveText
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: confirmButton.text
                    font: confirmButton.font
                    color: dialog.red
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
