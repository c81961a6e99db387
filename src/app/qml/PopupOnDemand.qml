import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// A dialog or sheet that exists only while it shows: one kept hidden stays in the accessibility
// tree, and a screen reader is sent an event for each of its pieces at every change nobody sees.
// `popup` is its component; `shown` opens and closes it (a view model's flag), or open() and
// close() do. When it closes, closed() lets the owner clear its flag, the keys go back to the
// control that had them when it opened, and the popup is dropped.
Loader {
    id: loader

    property Component popup
    property bool shown: false
    // Where the keys were when the popup opened (Outcomes.remember).
    property var returnTo: null
    // Whether it showed its ring then: the keyboard had brought it there, and the ring comes back.
    property bool returnRing: false

    signal closed()

    active: false
    sourceComponent: popup

    function open() {
        if (active && item && item.visible)
            return
        const window = loader.Window.window
        const had = window ? window.activeFocusItem : null
        returnTo = had ? Outcomes.remember(had) : null
        returnRing = had !== null && had.visualFocus === true
        active = true
        if (item)
            item.open()
    }
    function close() {
        if (item)
            item.close()
    }

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()

    Connections {
        target: loader.item
        function onClosed() {
            const back = loader.returnTo
            const ring = loader.returnRing
            loader.returnTo = null
            loader.closed()
            // After the handlers of the button that closed it have run: they may still read it.
            Qt.callLater(() => {
                if (loader.item && loader.item.visible)
                    return // opened again meanwhile
                loader.active = false
                KeysBack.giveBack(back, ring ? Qt.TabFocusReason : Qt.PopupFocusReason)
            })
        }
    }
}
