import QtQuick
import Kestrune

// A tinted disc behind a symbol: the head of each wizard step.
Rectangle {
    property string symbol
    property color tint: Theme.accent
    property int symbolSize: 38

    implicitWidth: 80
    implicitHeight: 80
    radius: width / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.1)
    Accessible.ignored: true

    Icon {
        anchors.centerIn: parent
        name: parent.symbol
        color: parent.tint
        size: parent.symbolSize
    }
}
