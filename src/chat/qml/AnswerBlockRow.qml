import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// One block of an answer as a row of its own in the transcript, so a long answer builds only
// the blocks in view: the accent bar beside it, the answer's copy buttons and context menu, and
// the blinking cursor after the last block of a reply still arriving. A screen reader reads the
// block as the plain text a person sees, the answer's first block introduced by who wrote it.
// The transcript leads the keyboard through the block's parts (the block, its links, a code
// block's copy button, the answer's copy button after its last block) and keeps its selection.
Item {
    id: root

    property string messageId
    property string messageText // the whole answer as written, for copying
    property bool streaming
    property int blockIndex
    property int blockCount
    property string plainText
    // For a block that streams: gives its plain reading. Making it costs what the whole block
    // holds, so it is taken a few times a second rather than per delta, and only from the open
    // block: the others are read once, when they show and when they close.
    property var readPlainText: null
    property string streamedPlainText
    // Changes each time the reply that streams takes in text: the cursor after it steps with it.
    property int replyChanges
    // Whether the pointer is over any block of this answer (the copy button shows then).
    property bool messageHovered
    // Whether the copy button after the answer's last block shows while the pointer is over the
    // answer: when the one at its top is out of view.
    property bool endCopyOnHover
    // The transcript's selection within this block: (from, to) places in its text, `from` on
    // the side of the selection's anchor; (-1, -1) for none.
    property point selectionRange: Qt.point(-1, -1)
    // Whether the focus came by keyboard, so that the focused part shows a ring.
    property bool focusRingShown
    readonly property bool hovered: hover.hovered
    readonly property alias block: view
    readonly property bool isLast: blockIndex === blockCount - 1
    // The text item the selection lives in (null for a table, image or rule).
    readonly property Item textItem: view.textItem
    property bool applying: false

    signal linkActivated(string link)
    // The answer's context menu ("Copy Message", "Copy as Markdown"): one for the transcript.
    signal menuRequested()
    // The reader changed the selection inside this block's text (a click, a double click).
    signal selectedNatively(int anchor, int focus)
    // A press in the block's text and the drag from it, at points of the window, seen before the
    // text takes them: the transcript selects across blocks from here.
    signal pointerPressed(point at, int modifiers)
    signal pointerMoved(point at)
    signal pointerReleased()
    // A click on the block beside its text (a table, the bar, the space between blocks).
    signal tappedBeside()
    // A key pressed on one of the block's links, for the transcript to lead the keyboard on.
    signal keyFromPart(var event)

    Accessible.role: Accessible.ListItem
    // A table is named by its columns: a screen reader reads its cells one by one, and a name of
    // all it holds (35 kB for a long one) told it all at once.
    Accessible.name: (blockIndex === 0 ? qsTr("Kestrune: ") : "")
        + (isTable ? qsTr("Table: %1").arg((view.headers || []).join(", ")) : streaming ? streamedPlainText : plainText)
    readonly property bool isTable: view.kind === "table"

    implicitWidth: 400
    implicitHeight: Math.max(view.awaitedHeight, cursorLoader.height)

    function copyPlain() {
        TextCopier.copyMessage(root.messageText)
        Outcomes.say(root, qsTr("Copied"))
    }

    // The place in the block's text at a point of this row; above the text is its start and
    // below it its end. A table, image or rule is taken whole or not at all.
    function positionAt(x, y) {
        const t = textItem
        if (!view.selectable || !t)
            return y < height / 2 ? 0 : TranscriptRules.blockEnd
        const p = mapToItem(t, x, y)
        if (p.y < 0)
            return 0
        if (p.y > t.height)
            return t.length
        return t.positionAt(p.x, p.y)
    }
    // The text the block shows, as a selection reads it.
    function shownText() {
        return textItem && view.selectable ? textItem.getText(0, textItem.length) : ""
    }
    function applySelection() {
        const t = textItem
        if (!t)
            return
        const r = selectionRange
        applying = true
        if (r.x < 0) {
            if (t.selectionStart !== t.selectionEnd)
                t.deselect()
        } else {
            const from = Math.min(r.x, t.length)
            const to = Math.min(r.y, t.length)
            if (t.selectionStart !== Math.min(from, to) || t.selectionEnd !== Math.max(from, to)
                    || t.cursorPosition !== to)
                t.select(from, to)
        }
        applying = false
    }
    onSelectionRangeChanged: applySelection()
    onTextItemChanged: applySelection()
    Component.onCompleted: {
        applySelection()
        readStreamed()
    }
    function readStreamed() {
        if (streaming && readPlainText !== null && !isTable)
            streamedPlainText = readPlainText()
    }
    onIsLastChanged: readStreamed()

    Connections {
        target: root.textItem
        ignoreUnknownSignals: true
        function onSelectionStartChanged() { root.reportSelection() }
        function onSelectionEndChanged() { root.reportSelection() }
        function onPointerPressed(at, modifiers) { root.pointerPressed(at, modifiers) }
        function onPointerMoved(at) { root.pointerMoved(at) }
        function onPointerReleased() { root.pointerReleased() }
        function onLinkKeyPressed(event) { root.keyFromPart(event) }
    }
    function reportSelection() {
        const t = textItem
        // Text a block that streams is given carries the caret along with it: no selection.
        if (applying || !t || t.appending === true || (view.item && view.item.appending === true))
            return
        const focus = t.cursorPosition
        const anchor = focus === t.selectionStart ? t.selectionEnd : t.selectionStart
        selectedNatively(anchor, focus)
    }

    // The parts the keyboard stops at, in order: the block itself, its links, a code block's
    // copy button, and after the answer's last block the answer's copy button.
    function parts() {
        const found = [root].concat(view.parts())
        if (endCopy.item)
            found.push(endCopy.item)
        else if (blockCount === 1 && topCopy.item)
            found.push(topCopy.item)
        return found
    }
    function currentPart() {
        const found = parts()
        for (let i = 0; i < found.length; ++i) {
            if (found[i].activeFocus)
                return i
        }
        return -1
    }
    // Gives part `index` the focus; -1 for the last.
    function focusPart(index, reason) {
        const found = parts()
        const at = index < 0 || index >= found.length ? found.length - 1 : index
        found[at].forceActiveFocus(reason === undefined ? Qt.OtherFocusReason : reason)
    }

    HoverHandler { id: hover }
    Timer {
        running: root.streaming && root.isLast && root.readPlainText !== null && !root.isTable
        interval: 250
        repeat: true
        onTriggered: root.readStreamed()
    }
    TapHandler {
        enabled: !root.streaming
        acceptedButtons: Qt.RightButton
        onTapped: root.menuRequested()
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: root.tappedBeside()
    }

    Rectangle {
        id: bar
        width: 2
        // Through the gap to the next block of the same answer, so the bar reads as one.
        height: parent.height + (root.blockIndex < root.blockCount - 1 ? 6 : 0)
        radius: 1
        color: ChatColors.alpha(Theme.accent, 0.35)
    }

    MarkdownBlockView {
        id: view
        objectName: root.streaming ? "streamingBlock" : "answerBlock"
        x: 10
        width: Math.min(720, Math.max(0, root.width - 10 - (root.streaming ? cursorLoader.width + 4 : 28)))
        standalone: false
        onLinkActivated: link => root.linkActivated(link)
    }

    // A table, image or rule inside the selection.
    Rectangle {
        x: view.x
        width: view.width
        height: view.height
        visible: !view.selectable && root.selectionRange.x >= 0
        color: ChatColors.alpha(Theme.accent, 0.25)
        radius: 3
    }

    // The block itself has the focus.
    Rectangle {
        objectName: "blockFocusRing"
        x: view.x - 5
        y: -3
        width: view.width + 10
        height: view.height + 6
        visible: root.activeFocus && root.focusRingShown
        color: "transparent"
        radius: 4
        border.width: 2
        border.color: Theme.focusRing
    }

    Loader {
        id: cursorLoader
        active: root.streaming && root.isLast
        x: view.x + Math.min(view.width, view.implicitWidth) + 2
        anchors.bottom: view.bottom
        sourceComponent: StreamingCursorView { growth: root.replyChanges }
    }

    component CopyButton: Button {
        id: copyButton
        property bool shown
        property bool ringShown
        property bool copied: false
        padding: 4
        flat: true
        focusPolicy: Qt.ClickFocus
        opacity: shown || hovered || activeFocus ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        Accessible.name: qsTr("Copy message")
        ThemedToolTip {
            shown: copyButton.hovered
            text: qsTr("Copy message")
        }

        background: Item {}
        contentItem: Rectangle {
            implicitWidth: 22
            implicitHeight: 22
            radius: 4
            color: ChatColors.alpha(Theme.controlBackground, 0.85)
            border.width: copyButton.activeFocus && copyButton.ringShown ? 2 : 0
            border.color: Theme.focusRing
            Icon {
                objectName: "copyIcon"
                anchors.centerIn: parent
                name: copyButton.copied ? "checkmark" : "doc.on.doc"
                color: Theme.secondaryText
                size: 12
            }
        }
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        Keys.onSpacePressed: clicked()
        onClicked: {
            copied = true
            copiedTimer.restart()
        }
        Timer {
            id: copiedTimer
            objectName: "copiedTimer"
            interval: TextCopier.copyConfirmation()
            onTriggered: copyButton.copied = false
        }
    }

    // At the answer's top, for the pointer (and the keyboard, in an answer of one block).
    Loader {
        id: topCopy
        anchors.top: parent.top
        anchors.right: parent.right
        active: !root.streaming && root.blockIndex === 0
        sourceComponent: CopyButton {
            objectName: "copyButton"
            shown: root.messageHovered
            ringShown: root.focusRingShown
            onClicked: root.copyPlain()
        }
    }

    // After the last block of an answer of several: where a long answer is read to its end, by
    // pointer or by keyboard (the last of the answer's parts). It stands in the trailing margin,
    // over the gap above a short block rather than making the row taller.
    Loader {
        id: endCopy
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        active: !root.streaming && root.isLast && root.blockCount > 1
        sourceComponent: CopyButton {
            objectName: "endCopyButton"
            shown: root.messageHovered && root.endCopyOnHover
            ringShown: root.focusRingShown
            onClicked: root.copyPlain()
        }
    }
}
