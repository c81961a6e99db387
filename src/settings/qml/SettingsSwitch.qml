import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A labelled switch in the theme's colours that shows `value` and asks for a change through
// `changeRequested`; it keeps showing `value` until whoever owns it changes it, so a change
// that is refused or waits for a confirmation never shows as done.
Switch {
    id: control

    property bool value: false
    // A symbol after the label, with its hover help.
    property string trailingSymbol
    property color trailingColor: Theme.warning
    property string trailingHelp
    signal changeRequested(bool on)

    checked: value
    text: ""
    font: Theme.body
    spacing: Theme.spacingM
    leftPadding: 0
    rightPadding: 0
    Accessible.name: text
    Layout.fillWidth: true

    onToggled: {
        const wanted = checked
        checked = Qt.binding(() => control.value)
        control.changeRequested(wanted)
    }

    indicator: Rectangle {
        implicitWidth: 36
        implicitHeight: 20
        x: control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.controlBackground
        border.color: control.checked ? Theme.accent : Theme.divider
        border.width: 1
        opacity: control.enabled ? 1 : 0.5

        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 8
            color: "white"
            border.color: Theme.divider
            Behavior on x { NumberAnimation { duration: 100 } }
        }
    }

    contentItem: Item {
        implicitWidth: label.implicitWidth + (symbol.visible ? symbol.width + Theme.spacingXS : 0)
                       + control.indicator.width + control.spacing
        implicitHeight: Math.max(label.implicitHeight, control.indicator.implicitHeight)
        opacity: control.enabled ? 1 : 0.5

        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: control.text
            font: control.font
            color: Theme.primaryText
            elide: Text.ElideRight
            width: Math.min(implicitWidth, parent.width - control.indicator.width - control.spacing
                            - (symbol.visible ? symbol.width + Theme.spacingXS : 0))
        }
        Icon {
            id: symbol
            objectName: control.objectName + "Symbol"
            visible: control.trailingSymbol.length > 0
            anchors.left: label.right
            anchors.leftMargin: Theme.spacingXS
            anchors.verticalCenter: parent.verticalCenter
            name: control.trailingSymbol
            color: control.trailingColor
            size: 12

            HoverHandler { id: symbolHover }
            ThemedToolTip {
                text: control.trailingHelp
                shown: symbolHover.hovered
            }
        }
    }
}
