import QtQuick
import QtQuick.Layouts
import Kestrune

// A tour feature: a symbol, a title and a description that wraps as far as it needs.
RowLayout {
    property string symbol
    property color tint: Theme.accent
    property alias title: titleText.text
    property alias description: descriptionText.text

    Layout.fillWidth: true
    spacing: 10

    Item {
        Layout.preferredWidth: 20
        Layout.preferredHeight: 16
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 2
        Icon { anchors.centerIn: parent; name: symbol; color: tint; size: 14 }
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 2
        Text {
            id: titleText
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.family: Theme.callout.family
            font.pointSize: Theme.callout.pointSize
            font.weight: Font.Medium
            color: Theme.primaryText
        }
        Text {
            id: descriptionText
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            font: Theme.caption
            color: Theme.secondaryText
        }
    }
}
