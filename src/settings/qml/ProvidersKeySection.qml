import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// One API-key section of the Model pane. The field holds only typed, unsaved text; a stored
// key shows as its status line, never in the field.
ProvidersFormSection {
    id: root

    required property ApiKeySection section
    property color red: Theme.dark ? "#ff453a" : "#d70015"
    property color green: Theme.dark ? "#30d158" : "#248a3d"

    header: section.header

    // A save or a removal asked for ends with its outcome said; the keys stay where they were
    // or, when that control went with it (Save disabled, Remove hidden), the nearest beside it.
    property string asked: ""
    property var askedFrom: null
    function ask(what, from) {
        asked = what
        askedFrom = from ? Outcomes.remember(from) : null
    }
    Connections {
        target: root.section
        function onStateChanged() {
            if (root.asked.length === 0 || root.section.busy)
                return
            const words = root.section.errorText.length > 0 ? root.section.errorText
                : root.asked === "save" && root.section.saved ? root.section.statusText
                : root.asked === "remove" && !root.section.hasStoredKey ? "Removed from your keyring" : ""
            if (words.length === 0)
                return
            const place = root.askedFrom
            root.asked = ""
            root.askedFrom = null
            if (place)
                Qt.callLater(() => place.restore(Qt.TabFocusReason))
            Outcomes.say(root, words)
        }
    }

    ColumnLayout {
        spacing: Theme.spacingM
        Layout.fillWidth: true

        HoverHandler { id: keyHover }
        ThemedToolTip {
            text: root.section.tooltip
            shown: keyHover.hovered
        }

        RowLayout {
            spacing: Theme.spacingS
            Layout.fillWidth: true

            TextField {
                id: field
                objectName: root.objectName + "Field"
                text: root.section.keyText
                placeholderText: root.section.placeholder
                echoMode: root.section.revealed ? TextInput.Normal : TextInput.Password
                font: Theme.body
                color: Theme.primaryText
                placeholderTextColor: Theme.tertiaryText
                selectByMouse: true
                // Named by the header it stands under, masked or not; the prompt inside the
                // empty field only says what to type.
                property string label: root.section.header
                Accessible.name: label
                // The status line beneath says what became of the key: read with the field.
                Accessible.description: root.section.errorText.length > 0
                    ? root.section.errorText + " " + root.section.statusText : root.section.statusText
                Layout.fillWidth: true
                onTextEdited: root.section.keyText = text
                // Return saves as the button beside it does.
                onAccepted: {
                    if (!root.section.canSave)
                        return
                    root.ask("save", field)
                    root.section.save()
                }

                background: Rectangle {
                    implicitWidth: 200
                    implicitHeight: 28
                    radius: Theme.cornerRadius
                    color: Theme.controlBackground
                    border.width: field.activeFocus ? 2 : 1
                    border.color: Theme.divider
                }
            }
            ToolButton {
                objectName: root.objectName + "Reveal"
                enabled: root.section.keyText.length > 0
                Accessible.name: root.section.revealed ? "Hide API key" : "Show API key"
                onClicked: root.section.revealed = !root.section.revealed
                contentItem: Icon {
                    name: root.section.revealed ? "eye.slash" : "eye"
                    color: Theme.secondaryText
                    opacity: parent.enabled ? 1 : 0.4
                }
                background: Item {}
            }
            ToolButton {
                objectName: root.objectName + "Copy"
                visible: root.section.canCopy
                Accessible.name: "Copy API key"
                onClicked: root.section.copyKey()
                contentItem: Icon { name: "doc.on.doc"; size: 13; color: Theme.secondaryText }
                background: Item {}
                ThemedToolTip { text: "Copy API key"; shown: parent.hovered }
            }
            ThemedButton {
                id: saveButton
                objectName: root.objectName + "Save"
                text: "Save"
                enabled: root.section.canSave
                highlighted: enabled
                topPadding: Theme.spacingXS
                bottomPadding: Theme.spacingXS
                onClicked: {
                    root.ask("save", saveButton)
                    root.section.save()
                }
            }
            ThemedButton {
                id: removeButton
                objectName: root.objectName + "Remove"
                visible: root.section.hasStoredKey
                enabled: root.section.canRemove
                text: "Remove"
                topPadding: Theme.spacingXS
                bottomPadding: Theme.spacingXS
                onClicked: removeAlert.visible = true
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
        RowLayout {
            spacing: Theme.spacingXS
            Icon {
                name: root.section.statusIcon
                size: 12
                color: root.section.statusPositive ? root.green : Theme.secondaryText
            }
            Label {
                objectName: root.objectName + "Status"
                textFormat: Text.PlainText
                text: root.section.statusText
                font: Theme.caption
                color: root.section.saved ? root.green : Theme.secondaryText
            }
        }
    }
    // A plain text, not a Label: Qt 6.4 makes a Label's role static text again whatever the
    // view says, and a screen reader would say "label" at a stop of the keys.
    Text {
        objectName: root.objectName + "Link"
        textFormat: Text.PlainText
        text: root.section.linkText
        font.family: Theme.caption.family
        font.pointSize: Theme.caption.pointSize
        font.underline: activeFocus
        color: Theme.accent
        activeFocusOnTab: true
        Accessible.role: Accessible.Link
        Accessible.name: text
        Accessible.onPressAction: Qt.openUrlExternally(root.section.linkUrl)
        Keys.onReturnPressed: Qt.openUrlExternally(root.section.linkUrl)
        Keys.onSpacePressed: Qt.openUrlExternally(root.section.linkUrl)
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: Qt.openUrlExternally(root.section.linkUrl)
        }
    }
    Label {
        visible: text.length > 0
        textFormat: Text.PlainText
        text: root.section.note
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    AlertWindow {
        id: removeAlert
        objectName: root.objectName + "RemoveAlert"
        heading: root.section.removeQuestion
        message: "The key is deleted from your keyring."
        iconName: "exclamationmark.triangle"
        iconColor: Theme.warning
        safeButton: removeCancel
        onRejected: removeAlert.visible = false

        ThemedButton {
            objectName: root.objectName + "RemoveConfirm"
            text: "Remove"
            onClicked: {
                removeAlert.visible = false
                root.ask("remove", removeButton)
                root.section.remove()
            }
        }
        ThemedButton {
            id: removeCancel
            objectName: root.objectName + "RemoveCancel"
            text: "Cancel"
            highlighted: true
            onClicked: removeAlert.visible = false
        }
    }
}
