import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// A push button in the theme's colours (the Basic style's own palette is always light).
// `highlighted` marks the default button of a dialog.
Button {
    id: control

    font: Theme.body
    leftPadding: Theme.spacingXL
    rightPadding: Theme.spacingXL
    topPadding: Theme.spacingS
    bottomPadding: Theme.spacingS
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        font: control.font
        color: control.highlighted ? Theme.accentText : Theme.primaryText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: control.enabled ? 1 : 0.5
    }

    background: Rectangle {
        implicitWidth: 88
        implicitHeight: 30
        radius: Theme.cornerRadius + 2
        color: {
            const base = control.highlighted ? Theme.accent : Theme.controlBackground
            return control.down ? Qt.darker(base, 1.15) : (control.hovered ? Qt.lighter(base, 1.06) : base)
        }
        border.width: control.highlighted ? 0 : 1
        border.color: Theme.divider
    }
}
