pragma Singleton
import QtQuick

// Where the keys go when a pop-up made on demand closes (PopupOnDemand, MenuOnDemand).
QtObject {
    // Qt leaves the keys on the window's content: they go back to `back`, where the pop-up took
    // them from, for `reason` (which decides whether its ring shows), unless something gave them
    // to a control since (a confirmation's button, chosen from a menu).
    function giveBack(back, reason) {
        const window = back && back.Window ? back.Window.window : null
        const now = window ? window.activeFocusItem : null
        if (window && back.visible && (!now || now === window.contentItem || !now.activeFocusOnTab))
            back.forceActiveFocus(reason)
    }
}
