import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// A context menu that exists only while it shows: a Menu kept hidden stays in the accessibility
// tree, and a screen reader is sent an event for each of its items at every change nobody sees.
// `menu` is the Menu's component. open() makes and shows it under the pointer, or below `at` when
// the keyboard asked for it (at `x`, `y` of `at` when given); when it closes the keys go back
// where they were and the menu is dropped.
Loader {
    id: loader

    property Component menu
    // Where the keys were when the menu opened (Outcomes.remember).
    property var returnTo: null

    active: false
    sourceComponent: menu

    function open(at, x, y) {
        const window = loader.Window.window
        const had = window ? window.activeFocusItem : null
        returnTo = had ? Outcomes.remember(had) : null
        active = true
        if (!item)
            return
        if (at) {
            item.popup(at, x ?? 0, y ?? at.height)
            // Opened by keys, the keys go to its first item, which a screen reader says: left on
            // the menu itself, they were on nothing it could say.
            item.currentIndex = 0
        } else {
            item.popup()
        }
    }

    Connections {
        target: loader.item
        function onClosed() {
            const back = loader.returnTo
            loader.returnTo = null
            // After the chosen item's handler has run: it may still read the menu.
            Qt.callLater(() => {
                if (loader.item && !loader.item.visible)
                    loader.active = false
                KeysBack.giveBack(back, Qt.PopupFocusReason)
            })
        }
    }
}
