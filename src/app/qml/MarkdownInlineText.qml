import QtQuick
import Kestrune

// One block's inline text: read-only, selectable rich text with live links. Each link is also
// an element of its own, so that a screen reader meets it as a link and the keyboard can reach
// it: by Tab when the text stands alone, by the arrow keys in the transcript (`standalone`
// false), which also keeps the selection and names the block on the row around it.
TextEdit {
    id: edit

    property string markup
    // The markup is the Markdown view's own, every character of the answer escaped in it.
    readonly property bool escapedMarkup: true
    property bool standalone: true
    // {start, end, address, label} of each link, read from the text as laid out.
    property var links: []

    // In the transcript: a press in the text and the drag from it, at points of the window, seen
    // before the text takes the pointer (a selection may run on into the next block); and the
    // keys pressed on a link, which the transcript leads on rather than the text's caret.
    signal pointerPressed(point at, int modifiers)
    signal pointerMoved(point at)
    signal pointerReleased()
    signal linkKeyPressed(var event)
    // True while the feed changes the text (no selection by the reader).
    readonly property bool appending: feed.appending

    // The links' own elements, in the order of the text.
    function linkItems() {
        const items = []
        for (let i = 0; i < linkRepeater.count; ++i) {
            const item = linkRepeater.itemAt(i)
            if (item)
                items.push(item)
        }
        return items
    }
    function readLinks() {
        // A text without links keeps its empty list: a new one would rebuild the links' elements
        // at every change of a block that streams.
        if (feed.hasLinks)
            edit.links = TextLinks.linksIn(edit.textDocument)
        else if (edit.links.length > 0)
            edit.links = []
    }

    // Inline code stands on a faint tint: in a fixed font alone a word like "code" looks much as
    // it does in the text around it.
    readonly property color codeTint: Qt.tint(Theme.background,
        Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.09))

    objectName: "inlineText"
    // When set, the markup is read from this row of the model as it changes (a block that
    // streams), not from `markup`.
    property QtObject feedModel: null
    property int feedRow: -1
    textFormat: TextEdit.RichText
    readOnly: true
    selectByMouse: true
    wrapMode: feed.longRun ? TextEdit.WrapAnywhere : TextEdit.Wrap
    color: Theme.primaryText
    selectionColor: Theme.accent
    selectedTextColor: Theme.accentText
    font.family: Theme.body.family
    font.pointSize: Theme.bodySize
    // In the transcript the row names the block once; here it would be named a second time.
    Accessible.name: standalone ? getText(0, length) : ""
    // Text, not a control: Tab goes past it to its links (a screen reader reads it with its
    // reading keys). Clicked, the arrows move the caret through it and Return opens the link at it.
    activeFocusOnTab: false
    activeFocusOnPress: standalone
    persistentSelection: !standalone
    selectByKeyboard: standalone
    Keys.onReturnPressed: event => openLinkAtCursor(event)
    Keys.onEnterPressed: event => openLinkAtCursor(event)
    Component.onCompleted: {
        feed.ready = true
        readLinks()
    }

    // Links in the theme's accent, readable on light and dark backgrounds; links that never open
    // look like the text around them. The markup is our own (the answer's text is escaped), so
    // "<a " and "<code>" occur only in the links and code spans we made.
    TextFeed {
        id: feed
        objectName: "textFeed"
        target: edit
        rich: true
        text: edit.markup
        model: edit.feedModel
        row: edit.feedRow
        role: "richText"
        replacements: ({
            "<a href=": "<a style=\"color:" + Theme.accent + "\" href=",
            "<a style=\"text-decoration:none\"": "<a style=\"text-decoration:none;color:" + Theme.primaryText + "\"",
            "<code>": "<code style=\"background-color:" + edit.codeTint + "\">"
        })
        onShown: edit.readLinks()
    }

    function openLinkAtCursor(event) {
        const rect = cursorRectangle
        const link = linkAt(rect.x + 1, rect.y + rect.height / 2) || linkAt(rect.x - 1, rect.y + rect.height / 2)
        if (link.length > 0)
            linkActivated(link)
        else
            event.accepted = false
    }

    HoverHandler {
        cursorShape: edit.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
    PointHandler {
        enabled: !edit.standalone
        acceptedButtons: Qt.LeftButton
        onActiveChanged: active ? edit.pointerPressed(point.scenePosition, point.modifiers) : edit.pointerReleased()
        onPointChanged: if (active) edit.pointerMoved(point.scenePosition)
    }

    // Every link's address on hover, including those that never open. Made only while a link
    // is hovered: a tooltip is a popup of several items, and an answer that streams makes a
    // text per block.
    Loader {
        active: edit.hoveredLink.length > 0
        sourceComponent: ThemedToolTip {
            objectName: "linkAddress"
            parent: edit
            text: edit.hoveredLink
            shown: true
        }
    }

    Repeater {
        id: linkRepeater
        model: edit.links

        // Over the link's first line: where a screen reader points and the focus ring shows.
        Item {
            id: link

            required property var modelData
            readonly property rect first: {
                edit.width; edit.contentHeight // laid out again when these change
                return edit.positionToRectangle(modelData.start)
            }
            readonly property rect last: {
                edit.width; edit.contentHeight
                return edit.positionToRectangle(modelData.end)
            }

            objectName: "inlineLink"
            x: first.x
            y: first.y
            width: Math.max(1, (last.y === first.y ? last.x : edit.width) - first.x)
            height: first.height
            activeFocusOnTab: edit.standalone
            Accessible.role: Accessible.Link
            Accessible.name: modelData.label
            Accessible.description: modelData.address
            Accessible.onPressAction: edit.linkActivated(modelData.address)
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    edit.linkActivated(modelData.address)
                    event.accepted = true
                } else if (!edit.standalone) {
                    edit.linkKeyPressed(event)
                }
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: -2
                visible: link.activeFocus
                color: "transparent"
                radius: 3
                border.width: 2
                border.color: Theme.focusRing
            }
        }
    }
}
