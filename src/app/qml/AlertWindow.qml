import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Kestrune

// An alert in a small application-modal window of its own, so it is not drawn inside (and
// clipped by) a narrow parent. The buttons are the window's children, shown right-aligned in
// the order given; the highlighted one is the default, which Return presses. Escape and the
// window's close button reject. The window takes the size of its content: the text wraps at a
// fixed width and the window grows for a wider row of buttons or a longer text, up to most of
// the screen, past which the message scrolls.
Window {
    id: window

    property string heading
    property string message
    property string iconName
    property color iconColor: Theme.accent
    default property alias buttons: buttonRow.data
    // Shown whether or not the window it is declared in is on screen: Qt does not show a
    // window whose transient parent is hidden, so a standalone alert has none.
    property bool standalone: false
    // The window that takes the keyboard back when the alert goes: the transient parent, or
    // this one for a standalone alert.
    property var returnTo: null
    // The button that takes the keys when the alert opens, as a person who presses Space or
    // reads the focus meets the safe choice first; Return still presses the default, as the
    // platform's alerts do, wherever the keys rest.
    property Item safeButton: null

    signal rejected()

    readonly property int margin: Theme.spacingXXL
    readonly property int iconSize: 32
    readonly property bool hasIcon: iconName.length > 0
    readonly property int textWidth: 288
    readonly property int contentWidth: Math.max(textWidth + (hasIcon ? iconSize + Theme.spacingL : 0),
                                                 buttonRow.implicitWidth)
    readonly property int fitWidth: contentWidth + 2 * margin
    readonly property int fitHeight: layout.implicitHeight + 2 * margin
    // The tallest it grows: its screen less room for panels and the frame.
    readonly property int tallest: Math.max(200, Math.min(Screen.height, Screen.desktopAvailableHeight) - 120)

    // A title and a close button only: the alert is not minimised or made larger. Above the
    // windows kept on top (the tutorial, the menu window): a question that holds the keys of the
    // whole application must never be drawn behind one of them.
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
        | Qt.WindowStaysOnTopHint
    modality: Qt.ApplicationModal
    title: heading
    color: Theme.background

    // A window manager refuses a size outside the limits it was last given, while Qt goes on
    // drawing at the size it asked for: on screen the limits are widened first, then set to
    // the new size.
    function fit() {
        if (visible) {
            minimumWidth = 0
            minimumHeight = 0
            maximumWidth = 16777215
            maximumHeight = 16777215
        }
        width = fitWidth
        height = fitHeight
        minimumWidth = fitWidth
        maximumWidth = fitWidth
        minimumHeight = fitHeight
        maximumHeight = fitHeight
    }

    // The button that Return presses: the highlighted one that can be pressed.
    function pressDefault() {
        for (let i = 0; i < buttonRow.children.length; ++i) {
            const button = buttonRow.children[i]
            if (button.highlighted && button.visible && button.enabled) {
                button.clicked()
                return
            }
        }
    }

    onFitWidthChanged: fit()
    onFitHeightChanged: fit()
    Component.onCompleted: {
        if (standalone)
            transientParent = null
        fit()
    }
    onTransientParentChanged: if (standalone && transientParent) transientParent = null
    onClosing: window.rejected()
    onVisibleChanged: {
        if (visible) {
            fit()
            WindowPlacement.placeDialog(window)
            // The safe button takes the keys once the window is active, not before: a screen
            // reader told of a focus inside a window before the window's activation takes the
            // activation as old news and leaves the title unsaid. Until then the keys rest on the
            // layout, not on the button that had them when the alert last closed.
            layout.forceActiveFocus()
            requestActivate()
        } else {
            // Hand the keyboard back to the window the alert came from.
            const back = transientParent ? transientParent : returnTo
            if (back && back.visible)
                back.requestActivate()
        }
    }


    // The button the keys go to when none was named: the default, else the first shown, so that
    // the alert never opens with the keys on no button.
    function firstButton() {
        let first = null
        for (let i = 0; i < buttonRow.children.length; ++i) {
            const button = buttonRow.children[i]
            if (!button.visible || !button.enabled)
                continue
            if (button.highlighted)
                return button
            first = first || button
        }
        return first
    }

    onActiveChanged: {
        if (active && !safeButton)
            safeButton = firstButton()
        // After the activation has been told: the reader says the title, then the button.
        if (active && safeButton && layout.activeFocus) {
            // Held apart: the alert may be gone by then.
            const button = safeButton
            const holder = layout
            Qt.callLater(() => {
                if (button && holder && holder.activeFocus && holder.Window.window && holder.Window.window.visible)
                    button.forceActiveFocus(Qt.TabFocusReason)
            })
        }
    }

    Shortcut {
        enabled: window.safeButton !== null
        sequences: ["Return", "Enter"]
        onActivated: window.pressDefault()
    }

    // Laid out at a fixed width, not from the window's size, so that the text wraps the same
    // way before the window has its size as after; positioners, not layouts, so that every
    // height follows its text at once.
    Item {
        id: layout
        x: window.margin
        y: window.margin
        width: window.contentWidth
        // Holds the keys while no button does: Escape rejects, Return presses the default.
        focus: true
        Keys.onEscapePressed: window.rejected()
        Keys.onReturnPressed: window.pressDefault()
        Keys.onEnterPressed: window.pressDefault()
        implicitHeight: textColumn.y + Math.max(window.hasIcon ? window.iconSize : 0, textColumn.height)
            + Theme.spacingL + buttonRow.height

        Icon {
            visible: window.hasIcon
            name: window.iconName
            color: window.iconColor
            size: window.iconSize
        }
        Column {
            id: textColumn
            x: window.hasIcon ? window.iconSize + Theme.spacingL : 0
            width: parent.width - x
            spacing: Theme.spacingM

            Label {
                id: headingLabel
                objectName: "alertHeading"
                width: parent.width
                text: window.heading
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.primaryText
                wrapMode: Text.Wrap
            }
            Flickable {
                id: messageArea
                visible: window.message.length > 0
                width: parent.width
                height: Math.min(messageLabel.implicitHeight, window.tallest - 2 * window.margin
                    - headingLabel.height - Theme.spacingM - Theme.spacingL - buttonRow.height)
                clip: true
                contentHeight: messageLabel.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height
                ScrollBar.vertical: ScrollBar { policy: messageArea.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

                Label {
                    id: messageLabel
                    objectName: "alertMessage"
                    width: messageArea.width
                    text: window.message
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }
        Row {
            id: buttonRow
            y: parent.implicitHeight - height
            anchors.right: parent.right
            spacing: Theme.spacingM
        }
    }
}
