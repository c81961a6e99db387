import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// Hover help in the theme's colours; shown while `shown` holds, after a short delay.
ToolTip {
    id: tip

    property bool shown: false

    visible: shown && text.length > 0
    delay: 700
    font: Theme.caption

    contentItem: Text {
        textFormat: Text.PlainText
        text: tip.text
        font: tip.font
        color: Theme.primaryText
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: Theme.controlBackground
        border.color: Theme.divider
        radius: Theme.cornerRadius
    }
}
