pragma Singleton
import QtQuick

// Where the keys go when a pop-up made on demand closes (PopupOnDemand, MenuOnDemand).
QtObject {
    // Qt leaves the keys on the window's content: they go back to the place kept when the pop-up
    // took them (Outcomes.remember), for `reason` (which decides whether its ring shows): the
    // control itself, or, when what the pop-up did took it away (a row deleted), the nearest
    // control beside it; unless something gave them to a control since (a confirmation's
    // button, chosen from a menu).
    function giveBack(back, reason) {
        if (back)
            back.restore(reason)
    }
}
