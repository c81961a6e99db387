import QtQuick
import Kestrune

// One block's inline text: read-only, selectable rich text with live links.
TextEdit {
    id: edit

    property string markup
    // The markup is the Markdown view's own, every character of the answer escaped in it.
    readonly property bool escapedMarkup: true

    objectName: "inlineText"
    // Links in the theme's accent, readable on light and dark backgrounds; links that never open
    // look like the text around them. The markup is our own (the answer's text is escaped), so
    // "<a " occurs only in the links we made.
    text: markup.replace(/<a href=/g, "<a style=\"color:" + Theme.accent + "\" href=")
                .replace(/<a style="text-decoration:none"/g,
                         "<a style=\"text-decoration:none;color:" + Theme.primaryText + "\"")
    textFormat: TextEdit.RichText
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    color: Theme.primaryText
    selectionColor: Theme.accent
    selectedTextColor: Theme.accentText
    font.family: Theme.body.family
    font.pointSize: Theme.bodySize
    Accessible.name: getText(0, length)
    // Reached with Tab; the arrows move the caret through the text, Return opens the link at it.
    activeFocusOnTab: true
    selectByKeyboard: true
    Keys.onReturnPressed: event => openLinkAtCursor(event)
    Keys.onEnterPressed: event => openLinkAtCursor(event)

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

    // Every link's address on hover, including those that never open.
    ThemedToolTip {
        objectName: "linkAddress"
        text: edit.hoveredLink
        shown: edit.hoveredLink.length > 0
    }
}
