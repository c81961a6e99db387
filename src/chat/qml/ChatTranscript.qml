import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// The middle of a chat window: the rows, the reply while the agent answers (typing dots, then
// its blocks as they stream), the "Latest" button, and the empty state of a chat without rows.
// The list runs from the bottom up with the newest row first, so that staying at the end is the
// list's resting place: rows that arrive or grow there keep it in view with no help. Only the
// user's own scrolling leaves the end ("Latest" brings it back, as do a send and the window
// coming forward).
Item {
    id: root

    required property ChatViewModel viewModel

    readonly property bool empty: viewModel.rows.count === 0 && !viewModel.isStreaming
    // The distance of the list's end below the visible area.
    readonly property real distanceToEnd: list.contentHeight + list.originY + list.bottomMargin - list.contentY - list.height
    property bool latestShown: false
    property bool following: true
    // A drag, a flick, the wheel or the scroll bar: the list's own clamping and re-layout are not.
    readonly property bool userScrolling: list.dragging || list.flicking || list.moving || scrollBar.pressed
    // Delegates made so far (a long transcript must build only those near the view).
    property int delegatesBuilt: 0
    // The answer block under the pointer: every block of its answer shows the copy button.
    property Item hoveredBlock: null
    readonly property string hoveredMessage: hoveredBlock ? hoveredBlock.messageId : ""
    // Whether the top of the answer under the pointer (and its copy button) is in view; when
    // not, the copy button after its last block shows instead.
    readonly property bool hoveredTopInView: {
        list.contentY; list.height
        return hoveredMessage.length === 0 || rowInView(transcriptModel.listRow(hoveredMessage, 0))
    }
    // The focus moved by keyboard (Tab, the arrows): the focused part shows a ring.
    property bool keyboardFocus: false
    // A press in an answer's text and the drag from it: the selection runs across its blocks.
    property var drag: null
    property bool crossing: false
    property var pendingNative: null

    // Brings the end into view at once and follows from there (a send, "Latest", the window
    // coming forward).
    function scrollToEnd() {
        following = true
        list.positionViewAtBeginning()
        updateLatest()
    }
    function keepEnd() {
        // A conversation shorter than the view starts at its top, as it is read: the space
        // left is a margin below its end. Set here, not bound: the margin moves the rows.
        const spare = Math.max(0, list.height - list.contentHeight)
        if (Math.abs(list.bottomMargin - spare) > 0.5)
            list.bottomMargin = spare
        if (following && !userScrolling && Math.abs(distanceToEnd) > 0.5)
            list.positionViewAtBeginning()
    }
    function updateLatest() {
        latestShown = TranscriptSupport.jumpToLatestVisible(distanceToEnd, latestShown)
    }
    // The user moved the list: it follows again once they bring its end back into view.
    function userMoved() {
        following = distanceToEnd <= TranscriptSupport.followWithin
        updateLatest()
    }
    // A place of the list's top within its bounds.
    function clampedY(y) {
        const lowest = list.originY - list.topMargin
        const highest = Math.max(lowest, list.originY + list.contentHeight + list.bottomMargin - list.height)
        return Math.max(lowest, Math.min(highest, y))
    }
    // The list ends above the "Latest" button's band while the button shows, so that the button
    // covers no text; the rows stay where they are on screen, only the visible area's bottom
    // edge moves.
    function fitToLatest() {
        const band = latest.visible ? latestBand.height : 0
        if (list.anchors.bottomMargin === band)
            return
        const top = indexAtView(1)
        const item = top >= 0 ? list.itemAtIndex(top) : null
        const offset = item ? item.y - list.contentY : 0
        list.anchors.bottomMargin = band
        list.forceLayout()
        if (item)
            list.contentY = clampedY(item.y - offset)
    }
    // Whether list row `index` is built and at least partly in the visible area.
    function rowInView(index) {
        const item = index >= 0 ? list.itemAtIndex(index) : null
        if (!item)
            return false
        const top = item.y - list.contentY
        return top + item.height > 0 && top < list.height
    }
    // The list row at a height of the visible area, -1 where there is none.
    function indexAtView(y) {
        return list.indexAt(list.width / 2, list.contentY + y)
    }

    // -- The keyboard: an answer (or a plan) is one stop on the Tab chain; the arrow keys move
    // through an answer's blocks and their parts, Home and End to its first and last.
    function focusRow(index, part, reason) {
        if (index < 0)
            return false
        list.positionViewAtIndex(index, ListView.Contain)
        const slot = list.itemAtIndex(index)
        if (!slot)
            return false
        keyboardFocus = true
        slot.focusPart(part, reason === undefined ? Qt.TabFocusReason : reason)
        return true
    }
    // Tab came in from outside: the stop in view nearest the side it came from.
    function enter(backward) {
        let top = -1, bottom = -1
        for (let y = 1; y < list.height && top < 0; y += 6)
            top = indexAtView(y)
        for (let y = list.height - 1; y > 0 && bottom < 0; y -= 6)
            bottom = indexAtView(y)
        const stop = top < 0 ? -1 : transcriptModel.stopWithin(bottom, top, !backward)
        if (!focusRow(stop, 0, backward ? Qt.BacktabFocusReason : Qt.TabFocusReason))
            leave(!backward)
    }
    function leave(forward) {
        const next = focusEntry.nextItemInFocusChain(forward)
        if (next && next !== focusEntry)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
    function tabFrom(index, forward) {
        const stop = transcriptModel.nextStop(index, forward)
        if (!focusRow(stop, 0, forward ? Qt.TabFocusReason : Qt.BacktabFocusReason))
            leave(forward)
    }
    function step(slot, down) {
        const row = slot.answer
        if (!row)
            return
        const part = row.currentPart()
        const parts = row.parts().length
        if (down && part + 1 < parts)
            row.focusPart(part + 1, Qt.TabFocusReason)
        else if (!down && part > 0)
            row.focusPart(part - 1, Qt.TabFocusReason)
        else if (down && slot.index - 1 >= transcriptModel.answerBottom(slot.index))
            focusRow(slot.index - 1, 0)
        else if (!down && slot.index + 1 <= transcriptModel.answerTop(slot.index))
            focusRow(slot.index + 1, -1)
    }
    function handleKey(slot, event) {
        const plain = !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
        if (event.key === Qt.Key_Tab && plain && !(event.modifiers & Qt.ShiftModifier))
            tabFrom(slot.index, true)
        else if (event.key === Qt.Key_Backtab || (event.key === Qt.Key_Tab && plain))
            tabFrom(slot.index, false)
        else if (event.matches(StandardKey.Copy))
            copySelection()
        else if (!slot.answer)
            return
        else if (event.matches(StandardKey.SelectAll))
            selection.selectAll(slot.answer.messageId, slot.answer.blockCount)
        else if (event.key === Qt.Key_Down && plain)
            step(slot, true)
        else if (event.key === Qt.Key_Up && plain)
            step(slot, false)
        else if (event.key === Qt.Key_Home && plain)
            focusRow(transcriptModel.answerTop(slot.index), 0)
        else if (event.key === Qt.Key_End && plain)
            focusRow(transcriptModel.answerBottom(slot.index), -1)
        else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && event.modifiers & Qt.ShiftModifier)) {
            if (slot.answer.streaming)
                return
            messageMenu.messageText = slot.model.text
            messageMenu.popup(slot.answer, 0, 0)
        } else
            return
        event.accepted = true
    }
    // The answer block row that holds the focus (itself or one of its parts), or null.
    function focusedAnswer() {
        for (let item = root.Window.activeFocusItem; item; item = item.parent) {
            if (item.isSlot === true)
                return item.answer
        }
        return null
    }
    // The reply that streamed is a stored message now; its rows are replaced by the message's,
    // block for block. The selection and the focus in it move across.
    function storedReply(messageId) {
        selection.rename("streaming", messageId)
        const focused = focusedAnswer()
        if (!focused || focused.messageId !== "streaming")
            return
        const block = focused.blockIndex
        const part = Math.max(0, focused.currentPart())
        list.forceLayout() // the stored rows are built, beside the streaming ones still there
        const index = transcriptModel.listRow(messageId, block)
        const slot = index >= 0 ? list.itemAtIndex(index) : null
        if (slot)
            slot.focusPart(part, Qt.OtherFocusReason)
    }

    // -- Selecting with the pointer across an answer's blocks.
    // What lies under a point of the window: the answer block's row and the place in its text;
    // held to the answer `within` when given (above it its start, below it its end).
    function hitAt(x, y, within) {
        const at = list.contentItem.mapFromItem(null, x, y)
        const index = list.indexAt(at.x, at.y)
        const slot = index >= 0 ? list.itemAtIndex(index) : null
        const row = slot ? slot.answer : null
        if (within === undefined || (row && row.messageId === within)) {
            if (!row)
                return null
            const p = list.contentItem.mapToItem(row, at.x, at.y)
            return { index: index, row: row, messageId: row.messageId, block: row.blockIndex,
                     position: row.positionAt(p.x, p.y), text: row.shownText() }
        }
        const top = transcriptModel.listRow(within, 0)
        if (top < 0)
            return null
        const bottom = transcriptModel.answerBottom(top)
        const above = index < 0 ? at.y < list.contentY + list.height / 2 : index > top
        const edge = above ? top : bottom
        const edgeSlot = list.itemAtIndex(edge)
        return { index: edge, row: edgeSlot ? edgeSlot.answer : null, messageId: within,
                 block: above ? 0 : top - bottom, position: above ? 0 : TranscriptSupport.blockEnd,
                 text: edgeSlot && edgeSlot.answer ? edgeSlot.answer.shownText() : "" }
    }
    // A press in an answer's text (at a point of the window), seen before the text takes it.
    function pressed(at, modifiers) {
        const hit = hitAt(at.x, at.y)
        const shift = modifiers & Qt.ShiftModifier
        if (hit && shift && !selection.empty && selection.messageId === hit.messageId) {
            // Shift+click extends the selection the reader has, across blocks too.
            pendingNative = null
            drag = { messageId: hit.messageId, extending: true }
            crossing = true
            selection.extend(hit.block, hit.position, hit.text)
        } else if (hit) {
            drag = { messageId: hit.messageId, block: hit.block, position: hit.position, text: hit.text,
                     x: at.x, y: at.y, extending: false }
            // A click that changed no selection in the text clears the one there is.
            if (!pendingNative)
                selection.clear()
        } else {
            drag = null
            selection.clear()
        }
        if (hit && hit.row && !within(root.Window.activeFocusItem, hit.row)) {
            keyboardFocus = false
            hit.row.forceActiveFocus(Qt.MouseFocusReason)
        }
    }
    function moved(at) {
        if (!drag)
            return
        const hit = hitAt(at.x, at.y, drag.messageId)
        if (!hit)
            return
        if (!crossing) {
            if (hit.block === drag.block && Math.abs(at.x - drag.x) + Math.abs(at.y - drag.y)
                    < Application.styleHints.startDragDistance)
                return
            crossing = true
            pendingNative = null
        }
        if (drag.extending)
            selection.extend(hit.block, hit.position, hit.text)
        else
            selection.select(drag.messageId, drag.block, drag.position, drag.text, hit.block, hit.position, hit.text)
    }
    function released() {
        drag = null
        crossing = false
    }
    // A selection made by the text itself (a click, a double or triple click) is taken once
    // the press has been seen whole: a Shift+click or a drag across blocks overrides it.
    function selectedInBlock(row, anchor, focus) {
        if (crossing)
            return
        pendingNative = { messageId: row.messageId, block: row.blockIndex, anchor: anchor, focus: focus,
                          text: row.shownText() }
        Qt.callLater(commitNative)
    }
    function commitNative() {
        const n = pendingNative
        pendingNative = null
        if (!n || crossing)
            return
        if (n.anchor === n.focus)
            selection.clear()
        else
            selection.select(n.messageId, n.block, n.anchor, n.text, n.block, n.focus, n.text)
    }
    function copySelection() {
        if (!selection.empty)
            ChatSupport.copyPlainText(selection.text(transcriptModel))
    }
    function within(item, ancestor) {
        for (let i = item; i; i = i.parent) {
            if (i === ancestor)
                return true
        }
        return false
    }

    // The rows in the order they are read, so that a screen reader meets them so: the list
    // makes them in the order they come into view.
    function orderRows() {
        TranscriptSupport.orderByIndex(list.contentItem, "isSlot")
    }

    // Web and mail links open at once; a local file opens only after the user has seen its path.
    function activateLink(link) {
        const path = ChatSupport.openLink(link)
        if (path.length === 0)
            return
        fileConfirmation.address = link
        fileConfirmation.path = path
        fileConfirmation.open()
    }

    objectName: "chatTranscript"
    // The visible area of the conversation, for a screen reader's geometry (the list itself
    // reports none).
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Transcript")

    Connections {
        target: root.viewModel
        function onIsStreamingChanged() {
            if (root.viewModel.isStreaming) // a send
                root.scrollToEnd()
        }
    }
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        function onActiveChanged() {
            if (root.Window.window.active)
                root.viewModel.refreshEmptyState()
        }
    }

    EmptyChatState {
        anchors.fill: parent
        anchors.margins: 8
        visible: root.empty
        viewModel: root.viewModel
    }

    TranscriptSelection {
        id: selection
    }

    // The transcript's one stop on the window's Tab chain: it hands the focus on to the answer in
    // view nearest the side Tab came from.
    FocusEntry {
        id: focusEntry
        objectName: "transcriptEntry"
        visible: !root.empty
        // Moved on once the focus has settled here.
        onEntered: (backward, byKeyboard) => {
            if (byKeyboard)
                Qt.callLater(root.enter, backward)
        }
    }

    // Two lines of an answer's text, never shown: the height of a line as the rows draw it.
    TextEdit {
        id: lineProbe
        visible: false
        textFormat: TextEdit.RichText
        text: "<span style=\"white-space:pre-wrap\">X\nX</span>"
        font.family: Theme.body.family
        font.pointSize: Theme.bodySize
        Accessible.ignored: true
    }

    ListView {
        id: list
        objectName: "transcriptList"
        anchors.fill: parent
        visible: !root.empty
        clip: true
        model: TranscriptModel {
            id: transcriptModel
            viewModel: root.viewModel
            onReplyStored: messageId => root.storedReply(messageId)
        }
        verticalLayoutDirection: ListView.BottomToTop
        reuseItems: false
        // The arrow keys move through an answer's parts; the list keeps no current row.
        keyNavigationEnabled: false
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Conversation")
        boundsBehavior: Flickable.StopAtBounds

        // A notch of the wheel moves the list as far as other lists on the desktop: a few lines
        // of text (a touchpad by the distance it reports).
        WheelHandler {
            id: wheel
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: event => {
                const lines = Application.styleHints.wheelScrollLines * lineProbe.contentHeight / Math.max(1, lineProbe.lineCount)
                const delta = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * lines
                const to = root.clampedY(list.contentY - delta)
                if (to !== list.contentY) {
                    list.contentY = to
                    root.userMoved()
                }
                event.accepted = true
            }
        }

        ScrollBar.vertical: ScrollBar {
            id: scrollBar
            policy: ScrollBar.AsNeeded
            onPressedChanged: if (!pressed) root.userMoved()
        }

        header: Item { width: list.width; height: 14 }
        footer: Item { width: list.width; height: 14 }
        delegate: FocusScope {
            id: slot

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
            readonly property int gapAbove: index === list.count - 1 ? 0 : (isBlock && model.blockIndex > 0 ? 6 : 16)

            objectName: isBlock ? "answerBlockRow" : isTransient ? "transientRow" : "transcriptRow"
            x: 16
            // The reply as it streams keeps clear of the trailing edge.
            width: list.width - 32 - (isTransient ? 24 : 0)
            height: (content.item ? content.item.implicitHeight : 0) + gapAbove
            Component.onCompleted: {
                root.delegatesBuilt++
                Qt.callLater(root.orderRows)
            }
            // A part reached by keyboard is brought into view.
            onActiveFocusChanged: {
                if (!activeFocus)
                    return
                if (root.keyboardFocus) {
                    root.following = false
                    list.positionViewAtIndex(index, ListView.Contain)
                    root.userMoved()
                }
            }
            Keys.onPressed: event => root.handleKey(slot, event)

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
                    blockIndex: slot.model.blockIndex
                    blockCount: slot.model.blockCount
                    plainText: slot.model.plainText
                    messageHovered: root.hoveredMessage === messageId && messageId.length > 0
                    endCopyOnHover: !root.hoveredTopInView
                    focusRingShown: root.keyboardFocus
                    selectionRange: {
                        selection.messageId; selection.empty; selection.spansBlocks // read again on change
                        return selection.rangeIn(messageId, blockIndex)
                    }
                    block.kind: slot.blockKind
                    block.text: slot.model.blockText
                    block.richText: slot.model.richText
                    block.number: slot.model.number
                    block.indent: slot.model.indent
                    block.headers: slot.model.headers
                    block.rows: slot.model.tableRows
                    block.alt: slot.model.alt
                    block.url: slot.model.url
                    onHoveredChanged: {
                        if (hovered)
                            root.hoveredBlock = answer
                        else if (root.hoveredBlock === answer)
                            root.hoveredBlock = null
                    }
                    onLinkActivated: link => root.activateLink(link)
                    onSelectedNatively: (anchor, focus) => root.selectedInBlock(answer, anchor, focus)
                    onPointerPressed: (at, modifiers) => root.pressed(at, modifiers)
                    onPointerMoved: at => root.moved(at)
                    onPointerReleased: root.released()
                    onTappedBeside: selection.clear()
                    onKeyFromPart: event => root.handleKey(slot, event)
                    onMenuRequested: {
                        messageMenu.messageText = slot.model.text
                        messageMenu.popup()
                    }
                }
            }
        }

        onContentYChanged: root.userScrolling ? root.userMoved() : root.updateLatest()
        onMovementEnded: root.userMoved()
        // A row that grows where the list ends, or a list that changes height, keeps the top of
        // the view where it was: while following, the end is brought back, once per change.
        onHeightChanged: root.keepEnd()
        onContentHeightChanged: root.keepEnd()
        onOriginYChanged: root.keepEnd()
    }

    // "Copy Message" and "Copy as Markdown" of an answer.
    Menu {
        id: messageMenu
        property string messageText
        objectName: "messageMenu"
        MenuItem {
            objectName: "copyMessageItem"
            text: qsTr("Copy Message")
            onTriggered: ChatSupport.copyPlainText(TranscriptSupport.plainText(messageMenu.messageText))
        }
        MenuItem {
            objectName: "copyMarkdownItem"
            text: qsTr("Copy as Markdown")
            onTriggered: ChatSupport.copyPlainText(messageMenu.messageText)
        }
    }

    Dialog {
        id: fileConfirmation

        property string address
        property string path

        objectName: "fileLinkConfirmation"
        width: Math.min(420, Math.max(280, root.width - 40))
        x: Math.round((root.width - width) / 2)
        y: Math.round((root.height - height) / 2)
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

    Component {
        id: dots
        TypingIndicatorView {}
    }

    // The band the "Latest" button stands in while it shows, below the rows' visible area.
    Item {
        id: latestBand
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: latest.implicitHeight + 14
    }

    Button {
        id: latest
        objectName: "latestButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 12
        anchors.bottomMargin: 10
        visible: !root.empty && root.viewModel.rows.count > 0 && root.latestShown && !root.following
        onVisibleChanged: Qt.callLater(root.fitToLatest)
        hoverEnabled: true
        Accessible.name: qsTr("Latest")
        ThemedToolTip {
            shown: latest.hovered
            text: qsTr("Jump to latest message")
        }
        onClicked: root.scrollToEnd()
        leftPadding: 10
        rightPadding: 10
        topPadding: 7
        bottomPadding: 7
        contentItem: Row {
            spacing: 4
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.down"
                color: Theme.primaryText
                size: 11
            }
            Text {
                text: qsTr("Latest")
                font: Theme.caption
                color: Theme.primaryText
            }
        }
        background: Rectangle {
            radius: height / 2
            color: ChatColors.alpha(Theme.controlBackground, 0.9)
            border.width: latest.visualFocus ? 2 : 1
            border.color: latest.visualFocus ? Theme.focusRing : Theme.divider
        }
    }

    Component.onCompleted: Qt.callLater(root.scrollToEnd)
}
