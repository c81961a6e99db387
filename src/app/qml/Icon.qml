import QtQuick
import Kestrune

// One bundled symbol by its name ("gear", "chevron.down"), drawn in `color`.
Item {
    id: icon

    property string name
    property color color: Theme.primaryText
    property int size: 16

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        sourceSize: Qt.size(icon.size * 2, icon.size * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
        source: icon.name.length > 0 ? "image://icon/" + icon.name + "/" + String(icon.color).substring(1) : ""
    }
}
