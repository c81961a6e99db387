import QtQuick

// Scrolls `flickable` so that the control with the keyboard focus shows in it: a pane taller
// than the window keeps controls below the fold, and Tab must not take the keys where a person
// cannot see them. Declare it inside the flickable.
Item {
    id: follower

    required property Flickable flickable
    // Room kept above and below the control, so that its focus ring shows too.
    property real margin: 8

    function holds(item) {
        for (let parent = item.parent; parent; parent = parent.parent) {
            if (parent === follower.flickable.contentItem)
                return true
        }
        return false
    }

    function show(item) {
        const view = follower.flickable
        const at = item.mapToItem(view.contentItem, 0, 0)
        const top = at.y - follower.margin
        const bottom = at.y + item.height + follower.margin
        const last = Math.max(0, view.contentHeight - view.height)
        if (top < view.contentY)
            view.contentY = Math.max(0, Math.min(top, last))
        else if (bottom > view.contentY + view.height)
            view.contentY = Math.max(0, Math.min(bottom - view.height, last))
    }

    Connections {
        target: follower.Window.window
        function onActiveFocusItemChanged() {
            const item = follower.Window.window ? follower.Window.window.activeFocusItem : null
            if (item && follower.holds(item)) {
                follower.show(item)
                settled.restart()
            }
        }
    }
    // Once more when the layout has settled: keys that land after an outcome (a row deleted, a
    // section shown) land while the rows around them still move.
    Timer {
        id: settled
        interval: 100
        onTriggered: {
            const item = follower.Window.window ? follower.Window.window.activeFocusItem : null
            if (item && follower.holds(item))
                follower.show(item)
        }
    }
}
