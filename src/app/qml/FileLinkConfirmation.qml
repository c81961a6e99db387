import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrune

// Asks before a link to a local file opens: its path, then Cancel (focused at each opening) and
// Open. The question is made when it opens and goes when it closes: built hidden in every view
// that shows an answer, its controls told a screen reader of each change while nobody could see
// them, and were torn down with the view. Its buttons are our own, not a dialog's standard
// buttons: Qt 6.4 frees those twice when the view around them is torn down while a screen
// reader listens. It stands over the middle of the window, outside any layout it is put in.
Item {
    id: root

    property string address
    property string path
    readonly property bool opened: question.item !== null && question.item.opened

    objectName: "fileLinkConfirmation"
    visible: false

    function open() {
        question.active = true
        question.item.open()
    }
    function accept() {
        if (question.item)
            question.item.accept()
    }
    function reject() {
        if (question.item)
            question.item.reject()
    }

    function release() {
        if (question.item && !question.item.visible)
            question.active = false
    }

    Loader {
        id: question
        active: false
        sourceComponent: Dialog {
            id: dialog

            parent: T.Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(420, Math.max(280, root.width))
            modal: true
            title: qsTr("Open this file?")
            padding: 16
            onAccepted: TextLinks.confirmFileLink(root.address)
            onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
            // Gone once closed; made anew at the next opening.
            onClosed: Qt.callLater(root.release)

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
                    text: root.path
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
    }
}
