import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A step's title. It may show a name the user typed or the agent stored: never read as markup.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.Heading
    Accessible.name: text
    Layout.alignment: Qt.AlignHCenter
    horizontalAlignment: Text.AlignHCenter
    font.family: Theme.body.family
    font.pointSize: Theme.bodySize + 5
    font.weight: Font.DemiBold
    color: Theme.primaryText
}
