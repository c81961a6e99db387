import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// One rounded section of the Browser pane; its children are laid out in a column.
Rectangle {
    default property alias content: inner.data
    Layout.fillWidth: true
    implicitHeight: inner.implicitHeight + 2 * Theme.spacingL
    radius: 8
    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.03)
    border.width: 1
    border.color: Theme.divider
    ColumnLayout {
        id: inner
        x: Theme.spacingL
        y: Theme.spacingL
        width: parent.width - 2 * Theme.spacingL
        spacing: Theme.spacingM + 2
    }
}

