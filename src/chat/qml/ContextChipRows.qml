import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// Above the input bar: the granted folders, then the files attached to the next message.
ColumnLayout {
    id: rows

    required property ChatContextItems context
    readonly property color blue: Theme.dark ? "#0a84ff" : "#007aff"

    // A chip removed: its button, which had the focus, is gone with it.
    signal chipRemoved()

    spacing: 0
    Layout.fillWidth: true

    // A chip that appears is said: the file picker or the folder dialog that added it has
    // closed, and the keys went back to the button that opened it.
    property var knownFolders: []
    property var knownAttachments: []
    function sayAdded(items, key, known, words) {
        const now = items.map(item => item[key])
        const added = items.filter(item => !known.includes(item[key])).map(item => item.name || item.fileName)
        if (added.length > 0)
            Outcomes.say(rows, words + added.join(", "))
        return now
    }
    Connections {
        target: rows.context
        function onFoldersChanged() {
            rows.knownFolders = rows.sayAdded(rows.context.folders, "path", rows.knownFolders, "Folder added: ")
        }
        function onAttachmentsChanged() {
            rows.knownAttachments = rows.sayAdded(rows.context.attachments, "id", rows.knownAttachments, "Attached ")
        }
    }
    Component.onCompleted: {
        knownFolders = context.folders.map(item => item.path)
        knownAttachments = context.attachments.map(item => item.id)
    }

    Flickable {
        objectName: "folderChips"
        visible: rows.context.folders.length > 0
        Layout.fillWidth: true
        implicitHeight: folderRow.implicitHeight + 8
        contentWidth: folderRow.implicitWidth + 28
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        RowLayout {
            id: folderRow
            x: 14
            y: 4
            spacing: 6

            Rectangle {
                implicitWidth: badge.implicitWidth + 12
                implicitHeight: badge.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(rows.blue.r, rows.blue.g, rows.blue.b, 0.08)
                RowLayout {
                    id: badge
                    anchors.centerIn: parent
                    spacing: 3
                    Icon { name: "folder.badge.checkmark"; size: 10; color: rows.blue }
                    Label {
                        text: "Context"
                        font.family: Theme.caption2.family
                        font.pointSize: Theme.caption2.pointSize
                        font.weight: Font.Medium
                        color: Theme.secondaryText
                    }
                }
            }

            Repeater {
                model: rows.context.folders
                FolderChipView {
                    required property var modelData
                    required property int index
                    objectName: "folderChip" + index
                    url: modelData.path
                    onRemoveRequested: {
                        // Held apart: the removal destroys this chip and its names.
                        const list = rows
                        list.context.removeFolder(modelData.url)
                        list.chipRemoved()
                    }
                }
            }
        }
    }

    Flickable {
        objectName: "attachmentChips"
        visible: rows.context.attachments.length > 0
        Layout.fillWidth: true
        implicitHeight: attachmentRow.implicitHeight + 8
        contentWidth: attachmentRow.implicitWidth + 28
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        RowLayout {
            id: attachmentRow
            x: 14
            y: 4
            spacing: 6

            Repeater {
                model: rows.context.attachments
                AttachmentChipView {
                    required property var modelData
                    required property int index
                    objectName: "attachmentChip" + index
                    fileName: modelData.fileName
                    isImage: modelData.isImage
                    symbol: modelData.isPastedText ? "doc.on.clipboard" : modelData.notSent ? "eye.slash"
                          : isImage ? "photo" : "doc"
                    symbolColor: modelData.notSent ? Theme.warning : Theme.secondaryText
                    helpText: modelData.notSent ? rows.context.unsentImagesNotice : modelData.fileName
                    onRemoveRequested: {
                        // Held apart: the removal destroys this chip and its names.
                        const list = rows
                        list.context.removeAttachment(modelData.id)
                        list.chipRemoved()
                    }
                }
            }
        }
    }

    // Images the chosen model cannot be sent, said before the message goes.
    RowLayout {
        objectName: "unsentImagesNotice"
        visible: rows.context.unsentImagesNotice.length > 0
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.bottomMargin: 4
        spacing: 6

        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            name: "exclamationmark.triangle"
            size: 11
            color: Theme.warning
        }
        Label {
            objectName: "unsentImagesText"
            Layout.fillWidth: true
            text: rows.context.unsentImagesNotice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.caption
            color: Theme.secondaryText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
