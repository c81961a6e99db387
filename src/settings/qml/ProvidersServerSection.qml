import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The address row of a local model server, with its saved mark and error line. Rows placed
// inside go above (`top`) or below (`bottom`) them.
ColumnLayout {
    id: root

    required property LocalServerSection section
    property color red: Theme.dark ? "#ff453a" : "#d70015"
    property color green: Theme.dark ? "#30d158" : "#248a3d"

    spacing: Theme.spacingM
    Layout.fillWidth: true

    RowLayout {
        spacing: Theme.spacingS
        Layout.fillWidth: true

        TextField {
            id: field
            objectName: root.objectName + "Field"
            text: root.section.address
            placeholderText: "Server URL"
            font: Theme.body
            color: Theme.primaryText
            placeholderTextColor: Theme.tertiaryText
            selectByMouse: true
            Accessible.name: "Server URL"
            Layout.fillWidth: true
            onTextEdited: root.section.address = text
            // Return saves as the button beside it does.
            onAccepted: root.section.save()

            background: Rectangle {
                implicitWidth: 200
                implicitHeight: 28
                radius: Theme.cornerRadius
                color: Theme.controlBackground
                border.width: field.activeFocus ? 2 : 1
                border.color: Theme.divider
            }
        }
        ThemedButton {
            objectName: root.objectName + "Save"
            text: "Save"
            highlighted: true
            topPadding: Theme.spacingXS
            bottomPadding: Theme.spacingXS
            onClicked: root.section.save()
        }
    }
    // The mark's line is kept while it is hidden: appearing right after Save, it would push
    // the form down under the pointer on its way to the next control.
    Item {
        Layout.fillWidth: true
        implicitHeight: Math.max(12, savedLabel.implicitHeight)
        // A save by Return leaves the keys in the field: the mark, or the error, is said.
        Connections {
            target: root.section
            // Each save says how it went, also a second one while the mark still shows.
            function onStateChanged() {
                Outcomes.say(root, root.section.saved ? savedLabel.text : root.section.errorText)
            }
        }
        RowLayout {
            visible: root.section.saved
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.spacingXS
            Icon { name: "checkmark.circle.fill"; size: 12; color: root.green }
            Label {
                id: savedLabel
                objectName: root.objectName + "Saved"
                text: "Saved"
                font: Theme.caption
                color: root.green
            }
        }
    }
    Label {
        objectName: root.objectName + "Error"
        visible: text.length > 0
        textFormat: Text.PlainText
        text: root.section.errorText
        font: Theme.caption
        color: root.red
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
