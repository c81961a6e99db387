import QtQuick
import Kestrune

// How a reader moves through the transcript by keyboard and selects in it with the pointer.
// Each answer (and each plan) is one stop on the window's Tab chain; the arrow keys go through an
// answer's blocks and their parts (links, a code block's copy button, the answer's copy button
// after its end), Home and End to its first and last; a block taller than the view is read to its
// edge first. Page Up and Page Down move the view a page, Ctrl+Home and Ctrl+End to the
// conversation's start and end. A drag, Shift+click or Ctrl+A in an answer selects across its
// blocks, and Ctrl+C copies what is selected as plain text and as HTML with its links; the X
// primary selection holds the same plain text.
QtObject {
    id: reader

    required property ListView list
    required property TranscriptModel model
    // The transcript's one stop on the window's Tab chain.
    required property Item entry

    // Brings list row `index` into view, a row taller than the view from its top (`fromTop`) or
    // its bottom; the list's own positioning when unset.
    property var bringIntoView: (index, fromTop) => list.positionViewAtIndex(index, ListView.Contain)
    // Page Up and Down, and the arrows in a block taller than the view: the list is to move by
    // `pages` pages and `lines` lines, towards the conversation's start when negative.
    signal scrollAsked(int pages, int lines)
    // Ctrl+Home and Ctrl+End: to the conversation's start, or its end.
    signal edgeAsked(bool start)
    // The menu key or Shift+F10 on an answer's block `at`: its context menu, for the answer's
    // Markdown `text`.
    signal menuAsked(Item at, string text)

    // The selection in an answer, which every block row shows its part of.
    readonly property TranscriptSelection selection: TranscriptSelection {}
    // The focus moved by keyboard (Tab, the arrows): the focused part shows a ring.
    property bool keyboardFocus: false
    // A press in an answer's text and the drag from it: the selection runs across its blocks.
    property var drag: null
    property bool crossing: false
    property var pendingNative: null
    // Where the last plain click in an answer fell: a Shift+click selects from there.
    property var clickAnchor: null
    // A block's text offers the primary selection only its own part: the whole selection is
    // offered once the press is over, and on every change after it.
    readonly property Connections primaryFollows: Connections {
        target: reader.selection
        function onChanged() { Qt.callLater(reader.offerPrimary) }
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
        // Reached going down (or by Tab) at its first part, going up at its last.
        bringIntoView(index, part >= 0)
        const slot = list.itemAtIndex(index)
        if (!slot)
            return false
        keyboardFocus = true
        slot.focusPart(part, reason === undefined ? Qt.TabFocusReason : reason)
        lastStop = slot.answer ? { messageId: slot.answer.messageId, block: slot.answer.blockIndex } : null
        return true
    }
    // The block the keyboard last stopped at. Rows far taller than the list supposed (a long
    // table), built around it once it is in view, can move it out of the list's reach: the list
    // then makes its row anew, and the focus, fallen back to the list, goes to the new row.
    property var lastStop: null
    readonly property Connections focusKeeper: Connections {
        target: reader.list.Window.window
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            if (reader.keyboardFocus && reader.lastStop && reader.list.Window.activeFocusItem === reader.list)
                Qt.callLater(reader.refocus)
        }
    }
    function refocus() {
        if (lastStop && keyboardFocus && list.Window.activeFocusItem === list)
            focusRow(model.listRow(lastStop.messageId, lastStop.block), 0, Qt.OtherFocusReason)
    }
    // Tab came in from outside: the stop in view nearest the side it came from.
    function enter(backward) {
        let top = -1, bottom = -1
        for (let y = 1; y < list.height && top < 0; y += 6)
            top = indexAtView(y)
        for (let y = list.height - 1; y > 0 && bottom < 0; y -= 6)
            bottom = indexAtView(y)
        const stop = top < 0 ? -1 : model.stopWithin(bottom, top, !backward)
        if (!focusRow(stop, 0, backward ? Qt.BacktabFocusReason : Qt.TabFocusReason))
            leave(!backward)
    }
    function leave(forward) {
        const next = entry.nextItemInFocusChain(forward)
        if (next && next !== entry)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
    function tabFrom(index, forward) {
        const stop = model.nextStop(index, forward)
        if (!focusRow(stop, 0, forward ? Qt.TabFocusReason : Qt.BacktabFocusReason))
            leave(forward)
    }
    function step(slot, down) {
        const row = slot.answer
        if (!row)
            return
        const part = row.currentPart()
        const parts = row.parts().length
        // A block taller than the view is read down (or up) to its edge before the next is reached.
        const top = slot.y - list.contentY
        const leaving = down ? part + 1 >= parts : part <= 0
        if (leaving && slot.height > list.height && (down ? top + slot.height > list.height + 1 : top < -1)) {
            scrollAsked(0, down ? 3 : -3)
            return
        }
        if (down && part + 1 < parts)
            row.focusPart(part + 1, Qt.TabFocusReason)
        else if (!down && part > 0)
            row.focusPart(part - 1, Qt.TabFocusReason)
        else if (down && slot.index - 1 >= model.answerBottom(slot.index))
            focusRow(slot.index - 1, 0)
        else if (!down && slot.index + 1 <= model.answerTop(slot.index))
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
        else if (event.key === Qt.Key_PageUp || event.key === Qt.Key_PageDown)
            scrollAsked(event.key === Qt.Key_PageUp ? -1 : 1, 0)
        else if ((event.key === Qt.Key_Home || event.key === Qt.Key_End) && event.modifiers & Qt.ControlModifier)
            edgeAsked(event.key === Qt.Key_Home)
        else if (!slot.answer)
            return
        else if (event.matches(StandardKey.SelectAll))
            selection.selectAll(slot.answer.messageId, slot.answer.blockCount)
        else if (event.key === Qt.Key_Down && plain)
            step(slot, true)
        else if (event.key === Qt.Key_Up && plain)
            step(slot, false)
        else if (event.key === Qt.Key_Home && plain)
            focusRow(model.answerTop(slot.index), 0)
        else if (event.key === Qt.Key_End && plain)
            focusRow(model.answerBottom(slot.index), -1)
        else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && event.modifiers & Qt.ShiftModifier)) {
            if (slot.answer.streaming)
                return
            menuAsked(slot.answer, slot.model.text)
        } else
            return
        event.accepted = true
    }
    // The answer block row that holds the focus (itself or one of its parts), or null.
    function focusedAnswer() {
        for (let item = list.Window.activeFocusItem; item; item = item.parent) {
            if (item.isSlot === true)
                return item.answer
        }
        return null
    }
    // The reply that streamed is a stored message now; its rows are replaced by the message's,
    // block for block. The selection and the focus in it move across.
    function storedReply(messageId) {
        selection.rename("streaming", messageId)
        if (clickAnchor && clickAnchor.messageId === "streaming")
            clickAnchor.messageId = messageId
        const focused = focusedAnswer()
        if (!focused || focused.messageId !== "streaming")
            return
        const block = focused.blockIndex
        const part = Math.max(0, focused.currentPart())
        list.forceLayout() // the stored rows are built, beside the streaming ones still there
        const index = model.listRow(messageId, block)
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
        const top = model.listRow(within, 0)
        if (top < 0)
            return null
        const bottom = model.answerBottom(top)
        const above = index < 0 ? at.y < list.contentY + list.height / 2 : index > top
        const edge = above ? top : bottom
        const edgeSlot = list.itemAtIndex(edge)
        return { index: edge, row: edgeSlot ? edgeSlot.answer : null, messageId: within,
                 block: above ? 0 : top - bottom, position: above ? 0 : TranscriptRules.blockEnd,
                 text: edgeSlot && edgeSlot.answer ? edgeSlot.answer.shownText() : "" }
    }
    // A press in an answer's text (at a point of the window), seen before the text takes it.
    function pressed(at, modifiers) {
        const hit = hitAt(at.x, at.y)
        const shift = modifiers & Qt.ShiftModifier
        const extending = hit && shift && !selection.empty && selection.messageId === hit.messageId
        const fromClick = hit && shift && !extending && clickAnchor && clickAnchor.messageId === hit.messageId
        if (extending || fromClick) {
            // Shift+click extends the selection the reader has, or selects from the last
            // click, across blocks too.
            pendingNative = null
            drag = { messageId: hit.messageId, extending: true }
            crossing = true
            if (extending)
                selection.extend(hit.block, hit.position, hit.text)
            else
                selection.select(hit.messageId, clickAnchor.block, clickAnchor.position, clickAnchor.text,
                                 hit.block, hit.position, hit.text)
        } else if (hit) {
            clickAnchor = { messageId: hit.messageId, block: hit.block, position: hit.position, text: hit.text }
            drag = { messageId: hit.messageId, block: hit.block, position: hit.position, text: hit.text,
                     x: at.x, y: at.y, extending: false }
            // A click that changed no selection in the text clears the one there is.
            if (!pendingNative)
                selection.clear()
        } else {
            drag = null
            clickAnchor = null
            selection.clear()
        }
        if (hit && hit.row && !within(list.Window.activeFocusItem, hit.row)) {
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
        Qt.callLater(offerPrimary)
    }
    function offerPrimary() {
        if (!selection.empty && !drag)
            TextCopier.setPrimaryText(selection.text(model))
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
        if (selection.empty)
            return
        TextCopier.copyText(selection.text(transcriptModel), selection.html(transcriptModel))
        Outcomes.say(list, qsTr("Copied"))
    }
    function within(item, ancestor) {
        for (let i = item; i; i = i.parent) {
            if (i === ancestor)
                return true
        }
        return false
    }

}
