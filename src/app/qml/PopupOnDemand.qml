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
    // The control that had the keys when the popup opened.
    property Item returnTo: null
    // Whether it showed its ring then: the keyboard had brought it there, and the ring comes back.
    property bool returnRing: false

    signal closed()

    active: false
    sourceComponent: popup

    function open() {
        if (active && item && item.visible)
            return
        const window = loader.Window.window
        returnTo = window ? window.activeFocusItem : null
        returnRing = returnTo !== null && returnTo.visualFocus === true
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
