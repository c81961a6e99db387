import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// An answer drawn block by block. Text blocks are selectable rich text made only by our own
// tokenizer (the model's text is escaped), so nothing in an answer can inject markup or fetch a
// remote resource. A text that grows at its end only updates the rows that changed.
ColumnLayout {
    id: root

    property string text
    readonly property MarkdownDocument document: MarkdownDocument {}

    // Web and mail links open at once; a local file opens only after the user has seen its path.
    function activateLink(link) {
        const path = ChatSupport.openLink(link)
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

        delegate: Loader {
            id: block

            required property int index
            required property string kind
            required property string text
            required property string richText
            required property var number
            required property int indent
            required property var headers
            required property var rows
            required property string alt
            required property string url

            objectName: "block" + index
            Layout.fillWidth: true
            // Its width from the start, not from the layout's first pass: a block sized a pass
            // late makes the answer grow after its row is placed, and the list around it jump.
            width: root.width
            sourceComponent: {
                switch (kind) {
                case "code": return codeBlock
                case "table": return tableBlock
                case "image": return imageBlock
                case "rule": return ruleBlock
                case "bullet":
                case "numbered": return itemBlock
                default: return textBlock
                }
            }

            Component {
                id: textBlock
                MarkdownInlineText {
                    markup: block.richText
                    onLinkActivated: link => root.activateLink(link)
                    font.pointSize: block.kind === "h1" ? Theme.bodySize + 6
                                  : block.kind === "h2" ? Theme.bodySize + 3
                                  : Theme.bodySize
                    font.weight: block.kind === "h1" ? Font.Bold
                               : block.kind === "h2" || block.kind === "h3" ? Font.DemiBold : Font.Normal
                    Accessible.role: block.kind === "paragraph" ? Accessible.Paragraph : Accessible.Heading
                }
            }

            Component {
                id: itemBlock
                RowLayout {
                    spacing: block.kind === "bullet" ? 5 : 4
                    Item { implicitWidth: block.indent * 12 }
                    Text {
                        Layout.alignment: Qt.AlignTop
                        textFormat: Text.PlainText
                        text: block.kind === "bullet" ? "•" : block.number + "."
                        font.family: Theme.body.family
                        font.pointSize: Theme.bodySize
                        color: Theme.secondaryText
                        Accessible.ignored: true
                    }
                    MarkdownInlineText {
                        Layout.fillWidth: true
                        markup: block.richText
                        onLinkActivated: link => root.activateLink(link)
                    }
                }
            }

            Component {
                id: codeBlock
                CodeBlockView { code: block.text }
            }

            Component {
                id: tableBlock
                TableBlockView {
                    headers: block.headers
                    rows: block.rows
                }
            }

            Component {
                id: imageBlock
                MarkdownImage {
                    alt: block.alt
                    url: block.url
                    onLinkActivated: link => root.activateLink(link)
                }
            }

            Component {
                id: ruleBlock
                Rectangle {
                    implicitHeight: 1
                    color: Theme.divider
                }
            }
        }
    }

    Dialog {
        id: fileConfirmation

        property string address
        property string path

        objectName: "fileLinkConfirmation"
        width: Math.min(420, Math.max(280, root.width))
        x: Math.round((root.width - width) / 2)
        modal: true
        title: qsTr("Open this file?")
        standardButtons: Dialog.Open | Dialog.Cancel
        onAccepted: ChatSupport.confirmFileLink(address)

        Label {
            text: fileConfirmation.path
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            width: fileConfirmation.availableWidth
        }
    }
}
