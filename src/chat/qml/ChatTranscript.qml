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

    readonly property bool empty: viewModel.rows.count === 0 && !viewModel.runs.isStreaming
    // The distance of the list's end below the visible area.
    readonly property real distanceToEnd: list.contentHeight + list.originY + list.bottomMargin - list.contentY - list.height
    property bool latestShown: false
    property alias following: keeper.following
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

    // Brings the end into view at once and follows from there (a send, "Latest", the window
    // coming forward).
    function scrollToEnd() {
        keeper.following = true
        list.positionViewAtBeginning()
        updateLatest()
    }
    // The height of a line of an answer's text, as the rows draw it.
    function lineHeight() {
        return lineProbe.contentHeight / Math.max(1, lineProbe.lineCount)
    }
    // By keyboard: `pages` views less a line, and `lines` lines, up when negative.
    function scrollView(pages, lines) {
        moveTo(clampedY(list.contentY + keeper.scrollDistance(pages, lines, lineHeight(), list.height)))
    }
    // The user moves the view: neither following the end nor holding the row that was at the top
    // while it moves, as rows built where it lands change the list's height.
    function place(move) {
        keeper.following = false
        keeper.placing = true
        move()
        keeper.placing = false
        userMoved()
    }
    function moveTo(y) {
        if (y !== list.contentY)
            place(() => list.contentY = y)
    }
    // List row `index` brought into view, by keyboard; a row taller than the view shows its top
    // (`fromTop`) or its bottom, where the reader comes to it from, to be read on from there.
    function bringIntoView(index, fromTop) {
        let item = null
        place(() => {
            list.positionViewAtIndex(index, ListView.Contain)
            item = list.itemAtIndex(index)
            if (item && item.height > list.height)
                list.contentY = clampedY(fromTop ? item.y : item.y + item.height - list.height)
        })
        // The newest row shown to its end (a reply still streaming, a table still growing): the
        // view goes to the list's end and follows it, or the row would grow out of view below
        // the row held at the top.
        if (index === 0 && item && (!fromTop || item.height + list.headerItem.height <= list.height))
            scrollToEnd()
    }
    // The conversation's first row at the top of the view.
    function scrollToStart() {
        place(() => list.positionViewAtEnd())
    }
    function keepEnd() {
        // A conversation shorter than the view starts at its top, as it is read: the space
        // left is a margin below its end. Set here, not bound: the margin moves the rows.
        const spare = Math.max(0, list.height - list.contentHeight)
        if (Math.abs(list.bottomMargin - spare) > 0.5)
            list.bottomMargin = spare
        switch (keeper.keep(scrollBar.pressed, userScrolling)) {
        case TranscriptPlace.KeepBarRow:
            holdBarPlace()
            break
        case TranscriptPlace.KeepEnd:
            if (keeper.offEnd(distanceToEnd))
                list.positionViewAtBeginning()
            break
        case TranscriptPlace.KeepHeldRow:
            holdPlace()
            break
        }
    }
    // The row at the top of the view and where it is, held from now on.
    function rememberPlace() {
        keeper.remember(topItem(), list.contentY)
    }
    function holdPlace() {
        const to = keeper.heldY(list.contentY)
        if (to !== list.contentY)
            list.contentY = to
    }
    // The row item nearest the view's top, or null.
    function topItem() {
        const top = rowAtEdge(true)
        return top >= 0 ? list.itemAtIndex(top) : null
    }
    function updateLatest() {
        latestShown = TranscriptRules.jumpToLatestVisible(distanceToEnd, latestShown)
    }
    // Where the view's top is on the bar, by the rows' rough heights.
    function barPlace() {
        const top = rowAtEdge(true)
        const item = top >= 0 ? list.itemAtIndex(top) : null
        return keeper.barPlace(distanceToEnd, item ? top : -1,
                               item ? (list.contentY - item.y) / Math.max(1, item.height) : 0, list.height)
    }
    function showPlaceOnBar() {
        if (!scrollBar.pressed)
            scrollBar.position = barPlace() * (1 - scrollBar.size)
    }
    // The bar dragged to `position`: the row at that place is built and its part there put at
    // the view's top, and only the rows around it, however far the bar moved.
    function placeAtBar(position) {
        const along = position / Math.max(0.0001, 1 - scrollBar.size)
        place(() => {
            const aim = keeper.aimBar(along, list.height)
            if (aim === TranscriptPlace.AimEnd) {
                list.positionViewAtBeginning()
            } else if (aim === TranscriptPlace.AimStart) {
                list.positionViewAtEnd()
            } else if (aim >= 0) {
                reachRow(aim)
                holdBarPlace()
            }
        })
    }
    // Builds list row `row`: a row a screen or two beyond those built is reached by moving past them,
    // which builds the rows between and drops none; one further away by placing the list there
    // anew, which drops every row built.
    function reachRow(row) {
        for (let steps = 0; steps < 6 && !list.itemAtIndex(row); ++steps) {
            const top = rowAtEdge(true)
            const bottom = rowAtEdge(false)
            if (top < 0 || bottom < 0)
                break
            let edge = row > top ? top : bottom
            const step = row > top ? 1 : -1
            while (edge + step >= 0 && list.itemAtIndex(edge + step))
                edge += step
            if (!keeper.reachable(edge, row, list.height))
                break
            const item = list.itemAtIndex(edge)
            const to = clampedY(step > 0 ? item.y - list.height + 1 : item.y + item.height - 1)
            if (Math.abs(to - list.contentY) < 0.5)
                break
            list.contentY = to
        }
        if (!list.itemAtIndex(row))
            list.positionViewAtIndex(row, ListView.End)
    }
    // The row the bar was dragged to, held at the place it was dragged to while the bar is down,
    // as rows built below it that settle their heights move it up.
    function holdBarPlace() {
        const item = keeper.barRow >= 0 ? list.itemAtIndex(keeper.barRow) : null
        if (!item)
            return
        const to = clampedY(keeper.barHeldY(item.y, item.height))
        if (Math.abs(to - list.contentY) > 0.5)
            list.contentY = to
    }
    // The wheel, a drag or the scroll bar takes the view where the user points: the block the
    // keyboard last stopped at no longer calls the view back to it when its row is made anew.
    function movedByPointer() {
        reader.lastStop = null
    }
    // The user moved the list: it follows again once they bring its end back into view.
    function userMoved() {
        keeper.userMoved(distanceToEnd, topItem(), list.contentY)
        updateLatest()
    }
    // A place of the list's top within its bounds.
    function clampedY(y) {
        return keeper.clampedY(y, list.originY, list.topMargin, list.contentHeight, list.bottomMargin, list.height)
    }
    // The list ends above the "Latest" button's band while the button shows, so that the button
    // covers no text; the rows stay where they are on screen, only the visible area's bottom
    // edge moves.
    function fitToLatest() {
        const band = latest.visible ? latestBand.height : 0
        if (list.anchors.bottomMargin === band)
            return
        // Rows that changed height since the list last laid them out are placed first: a row
        // found by its old place is the wrong one.
        list.forceLayout()
        const item = topItem()
        const offset = item ? item.y - list.contentY : 0
        list.anchors.bottomMargin = band
        list.forceLayout()
        if (item)
            list.contentY = clampedY(item.y - offset)
        rememberPlace()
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
    // The row nearest the view's top (or bottom) edge: the first met from there, past the list's
    // header or footer and the spaces between rows; -1 when none is in view.
    function rowAtEdge(top) {
        let row = -1
        for (let y = top ? 1 : list.height - 1; y > 0 && y < list.height && row < 0; y += top ? 8 : -8)
            row = indexAtView(y)
        return row
    }

    // The rows in the order they are read, so that a screen reader meets them so: the list
    // makes them in the order they come into view.
    function orderRows() {
        TranscriptRules.orderByIndex(list.contentItem, "isSlot")
    }

    // Web and mail links open at once; a local file opens only after the user has seen its path.
    function activateLink(link) {
        const path = TextLinks.openLink(link)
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
        target: root.viewModel.runs
        function onIsStreamingChanged() {
            if (root.viewModel.runs.isStreaming) // a send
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

    TranscriptReader {
        id: reader
        objectName: "transcriptReader"
        list: list
        model: transcriptModel
        entry: focusEntry
        bringIntoView: (index, fromTop) => root.bringIntoView(index, fromTop)
        onScrollAsked: (pages, lines) => root.scrollView(pages, lines)
        onEdgeAsked: start => start ? root.scrollToStart() : root.scrollToEnd()
        onMenuAsked: (at, text) => messageMenu.openFor(text, at)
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
                Qt.callLater(reader.enter, backward)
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
            onReplyStored: messageId => reader.storedReply(messageId)
        }
        verticalLayoutDirection: ListView.BottomToTop
        reuseItems: false
        // The arrow keys move through an answer's parts, not the list's current row. The list's
        // highlight, an invisible item of its own, stays where it is rather than following that
        // row: gliding after it as an answer grew, it drew frames of its own at every step.
        keyNavigationEnabled: false
        highlightFollowsCurrentItem: false
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Conversation")
        boundsBehavior: Flickable.StopAtBounds

        // A notch of the wheel moves the list as far as other lists on the desktop: a few lines
        // of text (a touchpad by the distance it reports).
        WheelHandler {
            id: wheel
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: event => {
                root.movedByPointer()
                const lines = Application.styleHints.wheelScrollLines * root.lineHeight()
                const delta = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * lines
                root.moveTo(root.clampedY(list.contentY - delta))
                event.accepted = true
            }
        }

        header: Item { width: list.width; height: 14 }
        footer: Item { width: list.width; height: 14 }
        delegate: TranscriptSlot {
            transcript: root
            view: list
            reading: reader
            rowsModel: transcriptModel
            copyMenu: messageMenu
        }

        onDraggingChanged: if (dragging) root.movedByPointer()
        onContentYChanged: {
            root.userScrolling ? root.userMoved() : root.updateLatest()
            root.showPlaceOnBar()
        }
        onMovementEnded: root.userMoved()
        // A row that grows where the list ends, or a list that changes height, keeps the top of
        // the view where it was: while following, the end is brought back, once per change.
        onHeightChanged: root.keepEnd()
        onContentHeightChanged: root.keepEnd()
        onOriginYChanged: root.keepEnd()
    }

    // The rows' rough heights, by which the scroll bar tells where the view is and takes it
    // where the bar is dragged: the same row for the same place, whichever rows are built.
    TranscriptExtent {
        id: extent
        model: transcriptModel
        onChanged: Qt.callLater(root.showPlaceOnBar)
    }
    // Whether the list follows its end, the row it holds, and the bar's place.
    TranscriptPlace {
        id: keeper
        extent: extent
    }

    ScrollBar {
        id: scrollBar
        objectName: "transcriptScrollBar"
        orientation: Qt.Vertical
        // As long as the transcript, whether or not the "Latest" button's band is taken from the
        // list: a bar that changed its length under the pointer moved the view back and forth.
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        // Shown when the rows overflow the view; its handle as long as the rough heights say,
        // so that a place on the bar stays the same place while the rows it passes are built.
        visible: list.visible && list.visibleArea.heightRatio < 1
        policy: ScrollBar.AsNeeded
        size: {
            extent.total // read again as the rough heights change
            return keeper.barSize(list.height)
        }
        active: hovered || pressed || list.moving
        onPressedChanged: pressed ? root.movedByPointer() : root.userMoved()
        onPositionChanged: if (pressed) root.placeAtBar(position)
    }

    // "Copy Message" and "Copy as Markdown" of an answer: under the pointer, or at the top of
    // the block the keys are on (a block can be taller than the view).
    MenuOnDemand {
        id: messageMenu
        property string messageText
        function openFor(text, at) {
            messageText = text
            open(at, 0, 0)
        }
        menu: Component {
            Menu {
                objectName: "messageMenu"
                MenuItem {
                    objectName: "copyMessageItem"
                    text: qsTr("Copy Message")
                    onTriggered: {
                        TextCopier.copyMessage(messageMenu.messageText)
                        Outcomes.say(root, qsTr("Copied"))
                    }
                }
                MenuItem {
                    objectName: "copyMarkdownItem"
                    text: qsTr("Copy as Markdown")
                    onTriggered: {
                        TextCopier.copyPlainText(messageMenu.messageText)
                        Outcomes.say(root, qsTr("Copied"))
                    }
                }
            }
        }
    }

    FileLinkConfirmation {
        id: fileConfirmation
        width: Math.min(420, Math.max(280, root.width - 40))
        x: Math.round((root.width - width) / 2)
        y: Math.round((root.height - height) / 2)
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
