import QtQuick
import QtQuick.Layouts
import Kestrune

Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.divider
}
