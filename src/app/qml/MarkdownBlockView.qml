import QtQuick
import QtQuick.Layouts
import Kestrune

// One block of an answer, drawn by its kind. Text blocks are selectable rich text made only by
// our own tokenizer (the model's text is escaped), so nothing in an answer can inject markup or
// fetch a remote resource. Its width must be set from the start: a block sized a pass late
// makes the answer grow after its row is placed, and the list around it jump.
Loader {
    id: block

    property string kind
    property string text
    property string richText
    property var number
    property int indent
    property var headers
    property var rows
    // For a table: the part of it in view, in its own coordinates (empty: all of it).
    property rect shownArea: Qt.rect(0, 0, 0, 0)
    // For a table: the part of it in view (empty: all of it).
    property rect viewedArea: Qt.rect(0, 0, 0, 0)
    property string alt
    property string url
    // When set, the block's text is read from this row of the model as it changes (a block that
    // streams): it then never passes through the script engine.
    property QtObject feedModel: null
    property int feedRow: -1
    // False in the transcript, which leads the keyboard through its blocks itself and keeps
    // their selection.
    property bool standalone: true
    // The text item whose text can be selected (inline text or code), or null.
    readonly property bool selectable: kind !== "table" && kind !== "image" && kind !== "rule"
    readonly property Item textItem: item && selectable ? (item.textItem !== undefined ? item.textItem : item) : null

    signal linkActivated(string link)

    // What the keyboard stops at inside the block, in order: its links, then a code block's
    // copy button.
    function parts() {
        if (!item)
            return []
        if (kind === "code")
            return [item.copyControl]
        return textItem && textItem.linkItems ? textItem.linkItems() : []
    }

    // In the transcript a stored code block or table is made a turn of the event loop after its
    // row, which stands meanwhile at the height the block will have: a screen of rows that came
    // into view at once (the scroll bar dragged a screen) made every one of them, and a long
    // block with them, before the window could answer. Made once, it stays made.
    readonly property bool madeLater: !standalone && feedModel === null && (kind === "code" || kind === "table")
    property bool made: !madeLater
    active: made
    // Two turns on: the first draws the frame that places the row, so that the block is not
    // made within it.
    function makeSoon() {
        Qt.callLater(block.make)
    }
    function make() {
        made = true
    }
    Component.onCompleted: {
        if (made)
            made = true // no longer follows madeLater: a block that streamed and is stored stays
        else
            Qt.callLater(block.makeSoon)
    }
    // The height the block will have once made, worked out from its text as the code block and
    // the table lay it out: a line of code, a table's header and rows, and a scroll bar when it is
    // wider than the block.
    readonly property real awaitedHeight: {
        if (made)
            return implicitHeight
        const barHeight = 10
        if (kind === "table") {
            const listed = Array.isArray(rows)
            const rowCount = listed ? rows.length : rows ? rows.count : 0
            const line = Math.ceil(Theme.captionMetrics.height)
            const longest = (headers || []).map(header => header.length)
            for (let r = 0; r < rowCount; ++r) {
                const cells = listed ? rows[r] : rows.cells(r)
                for (let c = 0; c < longest.length; ++c)
                    longest[c] = Math.max(longest[c], (cells[c] || "").length)
            }
            let natural = 0
            for (const length of longest)
                natural += length * Theme.captionMetrics.averageCharacterWidth + 21
            return 12 + line + 1 + Math.max(0, rowCount * (10 + line + 1) - 1) + (natural > width + 1 ? barHeight : 0)
        }
        const lines = text.split("\n")
        let longest = 0
        for (const line of lines)
            longest = Math.max(longest, line.length)
        const wide = longest * Theme.codeMetrics.averageCharacterWidth + 16 > width - 1
        return 4 + 22 + 16 + lines.length * Math.ceil(Theme.codeMetrics.height) + (wide ? barHeight : 0)
    }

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

    // The text's natural width is not asked for: a text asked for it lays itself out twice more
    // at every change, which a paragraph that streams pays per delta for all it holds. Its laid
    // out width serves instead.
    Component {
        id: textBlock
        Item {
            readonly property Item textItem: inlineText
            implicitWidth: inlineText.contentWidth + inlineText.leftPadding + inlineText.rightPadding
            implicitHeight: inlineText.implicitHeight
            MarkdownInlineText {
                id: inlineText
                width: parent.width
                markup: block.richText
                feedModel: block.feedModel
                feedRow: block.feedRow
                standalone: block.standalone
                onLinkActivated: link => block.linkActivated(link)
                font.pointSize: block.kind === "h1" ? Theme.bodySize + 6
                              : block.kind === "h2" ? Theme.bodySize + 3
                              : Theme.bodySize
                font.weight: block.kind === "h1" ? Font.Bold
                           : block.kind === "h2" || block.kind === "h3" ? Font.DemiBold : Font.Normal
                Accessible.role: block.kind === "paragraph" ? Accessible.Paragraph : Accessible.Heading
            }
        }
    }

    Component {
        id: itemBlock
        RowLayout {
            readonly property Item textItem: itemText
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
                id: itemText
                Layout.fillWidth: true
                standalone: block.standalone
                markup: block.richText
                feedModel: block.feedModel
                feedRow: block.feedRow
                Accessible.role: Accessible.Paragraph
                onLinkActivated: link => block.linkActivated(link)
            }
        }
    }

    Component {
        id: codeBlock
        CodeBlockView {
            code: block.text
            feedModel: block.feedModel
            feedRow: block.feedRow
            standalone: block.standalone
        }
    }

    Component {
        id: tableBlock
        TableBlockView {
            headers: block.headers
            rows: block.rows
            shownArea: block.shownArea
            viewedArea: block.viewedArea
        }
    }

    Component {
        id: imageBlock
        MarkdownImage {
            alt: block.alt
            url: block.url
            onLinkActivated: link => block.linkActivated(link)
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
