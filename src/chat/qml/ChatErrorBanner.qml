import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// Stand-in: the error text and a close button.
RowLayout {
    property string text
    signal closed()

    spacing: 8
    Label { text: parent.text; color: Theme.primaryText; wrapMode: Text.Wrap; Layout.fillWidth: true }
    Button { objectName: "errorCloseButton"; text: "Close"; onClicked: closed() }
}
