import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// A borderless symbol button with its hover help. A button that also carries a rich card
// (RichTooltip) names it in `richTooltip`: the card shows while tooltips are on, the plain
// help while they are off, never both.
AbstractButton {
    id: button

    property string symbol
    property color symbolColor: Theme.secondaryText
    property int symbolSize: 12
    property string help
    property RichTooltip richTooltip: null
    // A press puts the help away until the pointer leaves: a dialog the press opens is not
    // covered by it.
    property bool helpDismissed: false

    implicitWidth: symbolSize + 8
    implicitHeight: symbolSize + 8
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.onPressAction: button.clicked()
    // Return presses it as Space does, as on any button of the window.
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) button.clicked() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) button.clicked() }
    onPressed: helpDismissed = true
    onHoveredChanged: if (!hovered) helpDismissed = false

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.symbol
            size: button.symbolSize
            color: button.symbolColor
        }
    }
    background: Rectangle {
        radius: 4
        color: button.hovered ? Theme.hover : "transparent"
    }

    ThemedToolTip {
        objectName: "plainHelp"
        text: button.help
        shown: button.hovered && !button.helpDismissed && !(button.richTooltip && button.richTooltip.speaks)
    }
}
