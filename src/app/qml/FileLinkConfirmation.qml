import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// Asks before a link to a local file opens: its path, then Cancel (focused at each opening) and
// Open. Its buttons are our own, not a dialog's standard buttons: Qt 6.4 frees those twice when
// the view around them is torn down while a screen reader listens, and Kestrune crashed each
// time a window with an answer in it closed.
Dialog {
    id: dialog

    property string address
    property string path

    objectName: "fileLinkConfirmation"
    modal: true
    title: qsTr("Open this file?")
    padding: 16
    onAccepted: TextLinks.confirmFileLink(address)
    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)

    background: Rectangle {
        radius: 8
        color: Theme.background
        border.width: 1
        border.color: Theme.divider
    }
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
            objectName: "fileLinkPath"
            text: dialog.path
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: Theme.secondaryText
            font: Theme.body
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            ThemedButton {
                id: cancelButton
                objectName: "fileLinkCancel"
                text: qsTr("Cancel")
                onClicked: dialog.reject()
            }
            ThemedButton {
                objectName: "fileLinkOpen"
                text: qsTr("Open")
                highlighted: true
                onClicked: dialog.accept()
            }
        }
    }
}
