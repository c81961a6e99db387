import QtQuick
import Kestrune

// One bundled symbol by its name ("gear", "chevron.down"), drawn in `color`.
Image {
    id: icon

    property string name
    property color color: Theme.primaryText
    property int size: 16

    implicitWidth: size
    implicitHeight: size
    sourceSize: Qt.size(size * 2, size * 2)
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: name.length > 0 ? "image://icon/" + name + "/" + String(color).substring(1) : ""
    Accessible.ignored: true
}
