import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A hover card for a control: put it inside the control. Half a second after the pointer
// enters, a popup with an arrow opens under the control (above it where the window has no
// room below, moved sideways to stay inside the window) with the title (and symbol) and an
// optional paragraph. The tooltips setting is read at each hover change; while it is off, the
// control's plain hover help shows instead (a control carrying both shows one at a time). The
// card is made when it opens and goes when it has closed: a screen reader hears nothing of a
// card nobody sees.
Item {
    id: root

    property string title
    property string body
    property string icon
    readonly property bool isHovering: priv.isHovering
    readonly property bool pending: showTimer.running
    readonly property bool shown: card.item !== null && card.item.visible
    // Whether the card, rather than the control's plain help, speaks for the control: the
    // tooltips setting as read at the last hover change.
    readonly property bool speaks: priv.enabled

    anchors.fill: parent

    QtObject {
        id: priv
        property bool isHovering: false
        property bool enabled: ViewEnvironment.tooltipsEnabled()
    }

    function hoverChanged(hovering) {
        priv.enabled = ViewEnvironment.tooltipsEnabled()
        if (!priv.enabled)
            return
        priv.isHovering = hovering
        showTimer.stop()
        if (!hovering) {
            if (card.item)
                card.item.close()
            return
        }
        showTimer.start()
    }

    HoverHandler {
        id: hover
        onHoveredChanged: root.hoverChanged(hovered)
    }
    // A card turned off (its control, or what covers it, says so) shuts and stays shut, also
    // when the pointer was already resting on the control.
    onEnabledChanged: if (!enabled) hoverChanged(false)

    Timer {
        id: showTimer
        interval: ViewEnvironment.scaled(500)
        onTriggered: {
            if (priv.isHovering && root.enabled) {
                card.active = true
                card.item.open()
            }
        }
    }

    function release() {
        if (card.item && !card.item.visible)
            card.active = false
    }

    Loader {
        id: card
        active: false
        sourceComponent: cardComponent
    }

    Component {
        id: cardComponent

        Popup {
            id: popup

            parent: root
            // Gone once closed; made anew at the next hover.
            onClosed: Qt.callLater(root.release)

            readonly property int arrowSize: 6
            // Kept this far inside the window's edges.
            readonly property int inset: 6
            property bool below: true
            // Where the arrow points, from the card's left edge: the control's middle.
            property real arrowX: width / 2

            // Under the control if the card fits there, else above it; sideways as far as the
            // window needs, the arrow still on the control.
            function place() {
                const win = root.Window.window
                if (!win)
                    return
                const at = root.mapToItem(null, 0, 0)
                const cardHeight = implicitHeight
                below = at.y + root.height + 2 + cardHeight <= win.height - inset || at.y - 2 - cardHeight < inset
                const left = Math.max(inset, Math.min(at.x + (root.width - width) / 2, win.width - inset - width))
                x = Math.round(left - at.x)
                arrowX = at.x + root.width / 2 - left
            }

            objectName: "richTooltipPopup"
            y: below ? root.height + 2 : -2 - implicitHeight
            // The paragraph wraps once the card has its width: placed again with its final height.
            onImplicitHeightChanged: if (visible) place()
            topPadding: 12 + (below ? arrowSize : 0)
            bottomPadding: 12 + (below ? 0 : arrowSize)
            leftPadding: 12
            rightPadding: 12
            width: Math.min(300, content.implicitWidth + leftPadding + rightPadding)
            margins: inset
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            // Hover help, as a tooltip is: Ctrl+W closes the window under it, not the card.
            readonly property bool hoverHelp: true
            onAboutToShow: place()

            enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.InQuad } }
            exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150; easing.type: Easing.OutQuad } }

            contentItem: ColumnLayout {
                id: content
                objectName: "richTooltipContent"
                spacing: 6
                Accessible.role: Accessible.ToolTip
                Accessible.name: "Tooltip: " + root.title

                RowLayout {
                    spacing: 6
                    Icon {
                        visible: root.icon.length > 0
                        name: root.icon
                        color: Theme.secondaryText
                        size: 12
                    }
                    Text {
                        text: root.title
                        textFormat: Text.PlainText
                        color: Theme.primaryText
                        font.family: Theme.caption.family
                        font.pointSize: Theme.caption.pointSize
                        font.weight: Font.DemiBold
                    }
                }
                Text {
                    objectName: "richTooltipBody"
                    visible: root.body.length > 0
                    Layout.fillWidth: true
                    Layout.maximumWidth: 300 - popup.leftPadding - popup.rightPadding
                    text: root.body
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: Theme.secondaryText
                    font.family: Theme.caption2.family
                    font.pointSize: Theme.caption2.pointSize
                }
            }

            background: Item {
                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: popup.below ? popup.arrowSize : 0
                    anchors.bottomMargin: popup.below ? 0 : popup.arrowSize
                    radius: 6
                    color: Theme.controlBackground
                    border.color: Theme.divider
                }
                // The arrow on the edge that faces the control, pointing at it.
                Rectangle {
                    width: popup.arrowSize * 2
                    height: width
                    rotation: 45
                    x: Math.round(popup.arrowX - width / 2)
                    y: popup.below ? popup.arrowSize / 2 + 1 : parent.height - popup.arrowSize * 2.5 - 1
                    color: Theme.controlBackground
                    border.color: Theme.divider
                    z: -1
                }
                Rectangle {
                    width: popup.arrowSize * 2 + 2
                    height: popup.arrowSize
                    x: Math.round(popup.arrowX - width / 2)
                    y: popup.below ? popup.arrowSize + 1 : parent.height - 2 * popup.arrowSize - 1
                    color: Theme.controlBackground
                }
            }
        }
    }
}

