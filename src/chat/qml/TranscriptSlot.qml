import QtQuick
import Kestrune

// A row of the transcript's list: a message, a block of an answer, or the typing dots, with what
// it takes from the transcript around it (the place of the list, the reader's keys and
// selection, the pointer's answer, the message menu).
FocusScope {
    id: slot

    // The transcript, its list and model, its keyboard reader and its message menu.
    property Item transcript
    property ListView view
    property TranscriptReader reading
    property TranscriptModel rowsModel
    property MenuOnDemand copyMenu

    required property var model
    required property int index
    required property string kind
    required property string blockKind
    readonly property bool isSlot: true
    readonly property bool isTransient: kind === "streaming" || kind === "thinking"
    readonly property bool isBlock: blockKind.length > 0
    readonly property Item answer: isBlock ? content.item : null

    function focusPart(part, reason) {
        if (answer)
            answer.focusPart(part, reason)
        else if (content.item && content.item.focusStop)
            content.item.focusStop(reason)
    }
    // Blocks of one answer sit closer together than messages; the oldest row needs none.
    readonly property int gapAbove: index === view.count - 1 ? 0 : (isBlock && model.blockIndex > 0 ? 6 : 16)

    objectName: isBlock ? "answerBlockRow" : isTransient ? "transientRow" : "transcriptRow"
    x: 16
    // The reply as it streams keeps clear of the trailing edge.
    width: view.width - 32 - (isTransient ? 24 : 0)
    height: (content.item ? content.item.implicitHeight : 0) + gapAbove
    // Away from the end, a row that grows is laid out with the rest at once: the list moves
    // its newest row the moment that row grows but the others, and the held row's place,
    // only when it next lays out, and a screen reader asking meanwhile found them moved.
    onHeightChanged: if (!transcript.following) view.forceLayout()
    Component.onCompleted: {
        transcript.delegatesBuilt++
        Qt.callLater(transcript.orderRows)
    }
    // A part reached by keyboard is brought into view.
    onActiveFocusChanged: {
        if (!activeFocus)
            return
        if (reading.keyboardFocus && !transcript.rowInView(index))
            transcript.bringIntoView(index, true)
    }
    Keys.onPressed: event => reading.handleKey(slot, event)

    Loader {
        id: content
        y: slot.gapAbove
        width: parent.width
        sourceComponent: slot.isBlock ? block : slot.kind === "thinking" ? dots : row
    }
    Component {
        id: row
        ChatMessageRow {
            tabStops: false
            role: slot.model.role
            kind: slot.kind
            text: slot.model.text
            fullText: slot.model.fullText
            name: slot.model.name
            input: slot.model.input
            content: slot.model.content
            result: slot.model.result
            isError: slot.model.isError
            isDone: slot.model.isDone
        }
    }
    Component {
        id: block
        AnswerBlockRow {
            id: answer
            objectName: "answerBlock" + slot.model.blockIndex
            messageId: slot.model.rowId
            messageText: slot.model.text
            streaming: slot.kind === "streaming"
            replyChanges: streaming && isLast ? rowsModel.replyChanges : 0
            blockIndex: slot.model.blockIndex
            blockCount: slot.model.blockCount
            // A block that streams is read when its reading is asked for, not per delta.
            plainText: slot.kind === "streaming" ? "" : slot.model.plainText
            readPlainText: () => rowsModel.blockPlainText("streaming", slot.model.blockIndex)
            messageHovered: transcript.hoveredMessage === messageId && messageId.length > 0
            endCopyOnHover: !transcript.hoveredTopInView
            focusRingShown: reading.keyboardFocus
            selectionRange: {
                reading.selection.empty // read again on every change
                return reading.selection.rangeIn(messageId, blockIndex)
            }
            block.kind: slot.blockKind
            // A block that streams reads its text itself, as it grows.
            block.feedModel: slot.kind === "streaming" ? rowsModel : null
            block.feedRow: slot.index
            block.text: slot.kind === "streaming" ? "" : slot.model.blockText
            block.richText: slot.kind === "streaming" ? "" : slot.model.richText
            block.number: slot.model.number
            block.indent: slot.model.indent
            block.headers: slot.model.headers
            block.rows: slot.model.tableRows
            // The part of the list in view and a list's height either way, in the
            // block's coordinates: a long table builds only the rows there.
            block.shownArea: slot.blockKind !== "table" ? Qt.rect(0, 0, 0, 0)
                : Qt.rect(0, view.contentY - slot.y - content.y - view.height, width, 3 * view.height)
            block.viewedArea: slot.blockKind !== "table" ? Qt.rect(0, 0, 0, 0)
                : Qt.rect(0, view.contentY - slot.y - content.y, width, view.height)
            block.alt: slot.model.alt
            block.url: slot.model.url
            onHoveredChanged: {
                if (hovered)
                    transcript.hoveredBlock = answer
                else if (transcript.hoveredBlock === answer)
                    transcript.hoveredBlock = null
            }
            onLinkActivated: link => transcript.activateLink(link)
            onSelectedNatively: (anchor, focus) => reading.selectedInBlock(answer, anchor, focus)
            onPointerPressed: (at, modifiers) => reading.pressed(at, modifiers)
            onPointerMoved: at => reading.moved(at)
            onPointerReleased: reading.released()
            onTappedBeside: reading.selection.clear()
            onKeyFromPart: event => reading.handleKey(slot, event)
            onMenuRequested: copyMenu.openFor(slot.model.text, null)
        }
    }
    Component {
        id: dots
        TypingIndicatorView {}
    }
}
