import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// Hover help in the theme's colours; shown while `shown` holds, after a short delay, over the
// item it is put in. The tip is made only while it is wanted: built hidden in every control that
// has one, tips told a screen reader of each change nobody could see, and were torn down with
// their window. It takes no room in a layout it is put in.
Loader {
    id: root

    property string text
    property bool shown: false
    property int delay: 700
    property font font: Theme.caption
    readonly property bool opened: item !== null && item.opened

    visible: false
    active: shown && text.length > 0

    sourceComponent: ToolTip {
        id: tip

        parent: root.parent
        text: root.text
        delay: root.delay
        font: root.font
        // Opened as it is made: the delay runs from here.
        Component.onCompleted: open()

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
}
