import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A small create form over a settings pane: name, description and instructions, the live name
// checks, and Cancel / Create. Its state lives in `sheet`; the presenter opens and closes it
// through `visible` and learns of every close from closed().
Popup {
    id: popup

    required property NewItemSheetViewModel sheet
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    modal: true
    focus: true
    padding: 0
    width: Math.min(460, parent ? parent.width - 2 * Theme.spacingL : 460)
    height: Math.min(440, parent ? parent.height - 2 * Theme.spacingL : 440)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    closePolicy: Popup.CloseOnEscape

    onOpened: nameField.forceActiveFocus()

    background: Rectangle {
        radius: 10
        color: Theme.background
        border.width: 1
        border.color: Theme.divider
    }

    component FieldLabel: Label {
        textFormat: Text.PlainText
        font.family: Theme.caption.family
        font.pointSize: Theme.caption.pointSize
        font.weight: Font.Medium
        color: Theme.secondaryText
    }
    component Field: TextField {
        id: field
        font: Theme.body
        color: Theme.primaryText
        placeholderTextColor: Theme.tertiaryText
        Layout.fillWidth: true
        // Return creates nothing: only the button does.
        Keys.onReturnPressed: (event) => event.accepted = true
        Keys.onEnterPressed: (event) => event.accepted = true
        background: Rectangle {
            implicitHeight: 28
            radius: Theme.cornerRadius + 2
            color: Theme.controlBackground
            border.width: field.activeFocus ? 2 : 1
            border.color: Theme.divider
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spacingL
            Label {
                objectName: "sheetTitle"
                textFormat: Text.PlainText
                text: popup.sheet.title
                font: Theme.headline
                color: Theme.primaryText
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "sheetCloseButton"
                flat: true
                padding: 2
                Accessible.name: "Close"
                contentItem: Icon { name: "xmark.circle.fill"; size: 16; color: Theme.secondaryText }
                background: Item {}
                onClicked: popup.close()
            }
        }
        Divider {}

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            ColumnLayout {
                x: Theme.spacingL
                y: Theme.spacingL
                width: scroll.availableWidth - 2 * Theme.spacingL
                spacing: 16

                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    FieldLabel { text: "Name" }
                    Field {
                        id: nameField
                        objectName: "nameField"
                        placeholderText: popup.sheet.namePlaceholder
                        text: popup.sheet.name
                        onTextEdited: popup.sheet.name = text
                        Accessible.name: "Name"
                    }
                    Label {
                        objectName: "duplicateWarning"
                        visible: popup.sheet.isDuplicateName
                        text: "A skill with this name already exists."
                        font: Theme.caption
                        color: Theme.warning
                    }
                    Label {
                        objectName: "nameProblem"
                        visible: text.length > 0
                        textFormat: Text.PlainText
                        text: popup.sheet.nameProblem
                        font: Theme.caption
                        color: Theme.warning
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    FieldLabel { text: "Description" }
                    Field {
                        objectName: "descriptionField"
                        placeholderText: popup.sheet.descriptionPlaceholder
                        text: popup.sheet.description
                        onTextEdited: popup.sheet.description = text
                        Accessible.name: "Description"
                    }
                }
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    FieldLabel { text: "Instructions" }
                    TextArea {
                        id: instructions
                        objectName: "instructionsField"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 120
                        font.family: "monospace"
                        font.pointSize: Theme.callout.pointSize
                        color: Theme.primaryText
                        wrapMode: TextEdit.Wrap
                        // Shown while empty; never part of the text.
                        placeholderText: popup.sheet.bodyPlaceholder
                        placeholderTextColor: Theme.tertiaryText
                        textFormat: TextEdit.PlainText
                        text: popup.sheet.instructions
                        onTextChanged: if (text !== popup.sheet.instructions) popup.sheet.instructions = text
                        Accessible.name: "Instructions"
                        background: Rectangle {
                            radius: 6
                            color: Theme.controlBackground
                            border.width: 1
                            border.color: Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.25)
                        }
                    }
                }
                Label {
                    objectName: "sheetError"
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    text: popup.sheet.errorMessage
                    font: Theme.caption
                    color: popup.red
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        Divider {}
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spacingL
            spacing: Theme.spacingM
            Item { Layout.fillWidth: true }
            ThemedButton {
                objectName: "sheetCancel"
                text: "Cancel"
                onClicked: popup.close()
            }
            ThemedButton {
                objectName: "sheetCreate"
                text: "Create"
                highlighted: true
                enabled: popup.sheet.canCreate
                opacity: enabled ? 1 : 0.55
                onClicked: popup.sheet.create()
            }
        }
    }
}
