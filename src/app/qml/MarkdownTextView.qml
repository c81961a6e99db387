import QtQuick
import QtQuick.Layouts
import Kestrune

// An answer drawn block by block in one column. A text that grows at its end only updates the
// rows that changed.
ColumnLayout {
    id: root

    property string text
    readonly property MarkdownDocument document: MarkdownDocument {}

    // Web and mail links open at once; a local file opens only after the user has seen its path.
    function activateLink(link) {
        const path = TextLinks.openLink(link)
        if (path.length === 0)
            return
        fileConfirmation.address = link
        fileConfirmation.path = path
        fileConfirmation.open()
    }

    // The answer as plain text, for "Copy Message".
    function plainText() {
        return document.plainText()
    }

    spacing: 6
    onTextChanged: document.text = text
    Component.onCompleted: document.text = text

    Repeater {
        model: root.document

        delegate: MarkdownBlockView {
            required property int index
            required kind
            required text
            required richText
            required number
            required indent
            required headers
            // A table's rows as a model that grows in place while the answer streams.
            required property var tableModel
            rows: tableModel
            required alt
            required url

            objectName: "block" + index
            Layout.fillWidth: true
            width: root.width
            onLinkActivated: link => root.activateLink(link)
        }
    }

    FileLinkConfirmation {
        id: fileConfirmation
        width: Math.min(420, Math.max(280, root.width))
        x: Math.round((root.width - width) / 2)
    }
}
