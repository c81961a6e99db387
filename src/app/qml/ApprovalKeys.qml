import QtQuick

// The keys of an approval card, given every key its controls leave (the card's Keys.onPressed):
// Return and Enter press the focused Allow or Deny, as Space does, and only once however long
// the key is held; a character typed on either takes the keys to the card, where nothing answers
// the call, so that a sentence meant for a field never approves it at its first blank.
QtObject {
    required property Item card
    required property Item allow
    required property Item deny

    function pressed(event) {
        const onButton = allow.activeFocus ? allow : deny.activeFocus ? deny : null
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            if (onButton && onButton.enabled && !event.isAutoRepeat)
                onButton.clicked()
            return
        }
        const typed = event.text.length > 0 && event.text.trim().length > 0
                && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
        if (typed && onButton) {
            event.accepted = true
            card.forceActiveFocus(Qt.OtherFocusReason)
        }
    }

    // A new call takes the keys on the card, unless the user has them on a control elsewhere:
    // keys left on the last card's buttons, on a field that takes no typing while the call
    // waits, or on nothing that takes them, come to the card.
    function settle() {
        if (!card.visible)
            return
        const window = card.Window.window
        const holder = window ? window.activeFocusItem : null
        let inside = false
        for (let item = holder; item; item = item.parent) {
            if (item === card)
                inside = true
        }
        if (!holder || inside || !holder.activeFocusOnTab || !holder.enabled || !holder.visible
                || holder.readOnly === true)
            card.forceActiveFocus(Qt.OtherFocusReason)
    }
}
