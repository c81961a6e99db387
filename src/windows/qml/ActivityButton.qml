import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The activity window's small bordered button, with an optional symbol before its text;
// `tinted` fills it with the accent colour.
Button {
    id: small
    property string symbol
    property bool tinted: false
    // The plain hover help; a button with a rich card names it, and shows the help only
    // while tooltips are off.
    property string help
    property RichTooltip richTooltip: null
    font: Theme.caption
    leftPadding: Theme.spacingM
    rightPadding: Theme.spacingM
    topPadding: Theme.spacingXS
    bottomPadding: Theme.spacingXS
    Accessible.name: text
    // Space presses a focused button; Return does too, as people expect of a dialog's.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    ThemedToolTip {
        text: small.help
        shown: small.hovered && !(small.richTooltip && small.richTooltip.speaks)
    }
    contentItem: Row {
        spacing: Theme.spacingXS
        Icon {
            visible: small.symbol.length > 0
            name: small.symbol
            size: 12
            color: small.tinted ? Theme.accentText : Theme.primaryText
            opacity: small.enabled ? 1 : 0.35
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: small.text.length > 0
            textFormat: Text.PlainText
            text: small.text
            font: small.font
            color: small.tinted ? Theme.accentText : Theme.primaryText
            opacity: small.enabled ? 1 : 0.45
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: Theme.cornerRadius
        color: small.tinted ? Theme.accent : (small.down ? Theme.hover : Theme.controlBackground)
        border.width: 1
        border.color: Theme.divider
    }
}
