import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The editor of memory.md, modal over the settings window. It never closes by itself: Escape
// is Done, which asks first when there are unsaved edits. A failed save keeps it open with the
// reason, so the edits are not lost.
Popup {
    id: sheet

    property MemoryEditorViewModel editor: MemoryEditorViewModel {}
    property bool loading: false
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    objectName: "memorySheet"

    anchors.centerIn: parent
    width: Math.max(540, Math.min(600, parent ? parent.width - 2 * Theme.spacingXXL : 600))
    height: Math.max(420, Math.min(500, parent ? parent.height - 2 * Theme.spacingXXL : 500))
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0

    onAboutToShow: editor.load()
    onOpened: textArea.forceActiveFocus()

    background: Rectangle {
        color: Theme.background
        radius: 8
        border.width: 1
        border.color: Theme.divider
    }

    Connections {
        target: sheet.editor
        function onCloseRequested() { sheet.close() }
        // Loading is no edit, even where the editor turns CR LF into its own line breaks.
        function onLoaded() {
            sheet.loading = true
            textArea.text = sheet.editor.content
            sheet.loading = false
        }
    }

    Shortcut {
        sequence: "Escape"
        enabled: sheet.opened && !unsavedAlert.active
        onActivated: sheet.editor.requestClose()
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spacingL
            spacing: Theme.spacingM

            ColumnLayout {
                spacing: Theme.spacingXXS
                Layout.fillWidth: true

                Label {
                    text: "Agent Memory"
                    font: Theme.headline
                    color: Theme.primaryText
                }
                Label {
                    objectName: "memoryPath"
                    textFormat: Text.PlainText
                    text: sheet.editor.filePath
                    font: Theme.caption2
                    color: Theme.tertiaryText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }
            ThemedButton {
                objectName: "memorySaveButton"
                text: "Save"
                highlighted: true
                enabled: sheet.editor.isDirty
                topPadding: 3
                bottomPadding: 3
                onClicked: sheet.editor.saveAndClose()
            }
            ThemedButton {
                objectName: "memoryDoneButton"
                text: "Done"
                topPadding: 3
                bottomPadding: 3
                onClicked: sheet.editor.requestClose()
            }
        }

        Divider {}

        Label {
            objectName: "memoryCaption"
            text: "Saved text becomes the agent's memories at the next launch."
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingL
            Layout.rightMargin: Theme.spacingL
            Layout.topMargin: Theme.spacingS
        }
        Label {
            objectName: "memoryError"
            visible: text.length > 0
            textFormat: Text.PlainText
            text: sheet.editor.errorText
            font: Theme.caption
            color: sheet.red
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingL
            Layout.rightMargin: Theme.spacingL
            Layout.topMargin: Theme.spacingXS
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: Theme.spacingM

            TextArea {
                id: textArea
                objectName: "memoryText"
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pointSize: Theme.caption.pointSize
                color: Theme.primaryText
                selectionColor: Theme.accent
                selectedTextColor: Theme.accentText
                background: null
                Accessible.name: "Agent memory text"
                onTextChanged: if (!sheet.loading) sheet.editor.edit(text)
            }
        }

        // Asks before unsaved edits go; made only while it shows.
        PopupOnDemand {
            id: unsavedAlert
            Layout.preferredWidth: 0
            Layout.preferredHeight: 0
            shown: sheet.editor.showUnsavedAlert
            onClosed: sheet.editor.cancelAlert()
            popup: Component {
                Dialog {
                    id: alert
                    objectName: "unsavedAlert"
                    parent: sheet.parent
                    anchors.centerIn: parent
                    modal: true
                    width: 380
                    padding: Theme.spacingXL
                    closePolicy: Popup.CloseOnEscape

                    background: Rectangle { radius: 8; color: Theme.background; border.width: 1; border.color: Theme.divider }
                    header: Label {
                        text: "Unsaved Changes"
                        font: Theme.headline
                        color: Theme.primaryText
                        padding: Theme.spacingXL
                        bottomPadding: 0
                    }

                    Shortcut {
                        sequences: ["Return", "Enter"]
                        enabled: alert.visible
                        onActivated: sheet.editor.saveAndClose()
                    }

                    contentItem: ColumnLayout {
                        spacing: Theme.spacingXL
                        Label {
                            text: "You have unsaved changes to Agent Memory."
                            wrapMode: Text.Wrap
                            color: Theme.secondaryText
                            font: Theme.body
                            Layout.fillWidth: true
                        }
                        RowLayout {
                            Layout.alignment: Qt.AlignRight
                            spacing: Theme.spacingM
                            ThemedButton {
                                objectName: "unsavedSave"
                                text: "Save & Close"
                                highlighted: true
                                onClicked: sheet.editor.saveAndClose()
                            }
                            ThemedButton {
                                id: discardButton
                                objectName: "unsavedDiscard"
                                text: "Discard"
                                contentItem: Text {
                                    textFormat: Text.PlainText
                                    text: discardButton.text
                                    font: Theme.body
                                    color: sheet.red
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                                onClicked: sheet.editor.discard()
                            }
                            ThemedButton {
                                objectName: "unsavedCancel"
                                text: "Cancel"
                                onClicked: sheet.editor.cancelAlert()
                            }
                        }
                    }
                }
            }
        }
    }
}
