import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Kestrune

// The chat's current error, two lines at most, until its close button is pressed. It slides
// in from the top and fades.
Rectangle {
    id: root

    property string text
    signal closed()

    readonly property bool shown: text.length > 0

    objectName: "chatErrorBanner"
    implicitWidth: 480
    implicitHeight: shown ? row.implicitHeight + 16 : 0
    Behavior on implicitHeight { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    visible: implicitHeight > 0
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    clip: true
    color: ChatColors.alpha(ChatColors.red, 0.07)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    // The last text stays while the banner leaves.
    property string lastText
    onTextChanged: if (text.length > 0) lastText = text

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.bottomMargin: 8
        spacing: 8

        Icon {
            name: "exclamationmark.triangle.fill"
            color: ChatColors.red
            size: 14
        }
        Text {
            objectName: "errorText"
            Layout.fillWidth: true
            text: root.shown ? root.text : root.lastText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.caption
            color: ChatColors.alpha(ChatColors.red, 0.85)
        }
        Button {
            id: close
            objectName: "closeErrorButton"
            flat: true
            padding: 4
            Accessible.name: qsTr("Close error")
            onClicked: root.closed()
            contentItem: Icon {
                name: "xmark"
                color: Theme.secondaryText
                size: 10
            }
            background: Rectangle {
                radius: 4
                color: close.hovered ? Theme.hover : "transparent"
            }
        }
    }
}
