import QtQuick
import Kestrune

// A folder granted to the chat, with a button to take it out of the context.
AttachmentChipView {
    id: root

    // The folder's path (a file: address is read as its path).
    property string url
    readonly property string path: url.startsWith("file://") ? decodeURIComponent(url.substring(7)) : url
    readonly property string folderName: {
        const trimmed = path.replace(/\/+$/, "")
        return trimmed.length > 0 ? trimmed.substring(trimmed.lastIndexOf("/") + 1) : path
    }

    objectName: "folderChip"
    symbol: "folder.fill"
    symbolColor: ChatColors.blue
    label: folderName
    helpText: path
    removeLabel: qsTr("Remove %1 from context").arg(folderName)
    fill: ChatColors.blue
    hoverOpacity: 0.18
    removeHoverColor: ChatColors.alpha(ChatColors.blue, 0.7)
}
