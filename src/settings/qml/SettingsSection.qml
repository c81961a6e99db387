import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// One section of a settings form: an optional header over a rounded group of rows, and an
// optional footer under it.
ColumnLayout {
    id: section

    property string title
    property string footer
    default property alias rows: content.data

    spacing: Theme.spacingS
    Layout.fillWidth: true

    Label {
        visible: section.title.length > 0
        textFormat: Text.PlainText
        text: section.title
        font: Theme.headline
        color: Theme.primaryText
        Accessible.role: Accessible.Heading
        Layout.fillWidth: true
    }

    Rectangle {
        color: Theme.dark ? Qt.lighter(Theme.background, 1.25) : Qt.darker(Theme.background, 1.04)
        border.color: Theme.divider
        radius: Theme.cornerRadius + 2
        implicitHeight: content.implicitHeight + 2 * Theme.spacingL
        Layout.fillWidth: true

        ColumnLayout {
            id: content
            x: Theme.spacingL
            y: Theme.spacingL
            width: parent.width - 2 * Theme.spacingL
            spacing: Theme.spacingS
        }
    }

    SettingsCaption {
        visible: section.footer.length > 0
        text: section.footer
    }
}
