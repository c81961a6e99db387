import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A button of the Browser pane in a tint: bordered (a tinted fill) or borderless (the tinted
// text alone).
Button {
    id: tintButton
    property color tint: Theme.primaryText
    property bool bordered: true
    font: Theme.body
    leftPadding: bordered ? Theme.spacingL : Theme.spacingXS
    rightPadding: bordered ? Theme.spacingL : Theme.spacingXS
    topPadding: Theme.spacingXS
    bottomPadding: Theme.spacingXS
    Accessible.name: text
    contentItem: Text {
        textFormat: Text.PlainText
        text: tintButton.text
        font: tintButton.font
        color: tintButton.tint
        opacity: tintButton.enabled ? 1 : 0.4
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: tintButton.bordered ? 64 : 0
        implicitHeight: tintButton.bordered ? 26 : 20
        radius: 5
        opacity: tintButton.enabled ? 1 : 0.5
        color: !tintButton.bordered ? (tintButton.hovered ? Theme.hover : "transparent")
             : Qt.rgba(tintButton.tint.r, tintButton.tint.g, tintButton.tint.b,
                       tintButton.down ? 0.26 : (tintButton.hovered ? 0.18 : 0.12))
        border.width: tintButton.bordered ? 1 : 0
        border.color: Qt.rgba(tintButton.tint.r, tintButton.tint.g, tintButton.tint.b, 0.35)
    }
}
