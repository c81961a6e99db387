import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// One grouped section of the Model pane: a header over a rounded box holding the rows.
ColumnLayout {
    id: section

    property string header
    default property alias rows: box.data

    spacing: Theme.spacingS
    Layout.fillWidth: true

    Label {
        textFormat: Text.PlainText
        text: section.header
        font: Theme.headline
        color: Theme.secondaryText
        Accessible.role: Accessible.Heading
        Layout.leftMargin: Theme.spacingXS
    }
    Rectangle {
        color: Theme.hover
        border.color: Theme.divider
        radius: Theme.cornerRadius + 2
        implicitHeight: box.implicitHeight + 2 * Theme.spacingL
        Layout.fillWidth: true

        ColumnLayout {
            id: box
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: Theme.spacingL
            spacing: Theme.spacingM
        }
    }
}
