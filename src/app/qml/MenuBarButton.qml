import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// One row of the menu-bar window: a symbol, a title, an optional shortcut text and trailing
// symbol. The shortcut is only shown; the menu binds its keys.
AbstractButton {
    id: control

    property string title
    property string iconName
    property string shortcut          // one key, shown after "Ctrl+"
    property string shortcutDisplay   // shown verbatim; wins over shortcut
    property string trailingIcon
    property bool rotateIcon: false
    property string accessibilityLabel

    readonly property string shortcutText: shortcutDisplay.length > 0 ? shortcutDisplay
                                           : (shortcut.length > 0 ? "Ctrl+" + shortcut : "")

    Layout.fillWidth: true
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    leftPadding: Theme.spacingXL
    rightPadding: Theme.spacingXL
    topPadding: Theme.spacingS
    bottomPadding: Theme.spacingS
    Accessible.role: Accessible.Button
    Accessible.name: accessibilityLabel.length > 0 ? accessibilityLabel : title
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    onRotateIconChanged: symbol.rotation = 0

    contentItem: RowLayout {
        spacing: Theme.spacingM
        opacity: control.enabled ? 1 : 0.5

        Item {
            implicitWidth: 20
            implicitHeight: 16
            Icon {
                id: symbol
                objectName: "rowIcon"
                anchors.centerIn: parent
                name: control.iconName
                NumberAnimation on rotation {
                    running: control.rotateIcon
                    from: 0
                    to: 360
                    duration: 1000
                    loops: Animation.Infinite
                }
            }
        }
        Label {
            objectName: "rowTitle"
            textFormat: Text.PlainText
            text: control.title
            font: Theme.body
            color: Theme.primaryText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            visible: control.shortcutText.length > 0
            textFormat: Text.PlainText
            text: control.shortcutText
            font: Theme.caption
            color: Theme.tertiaryText
        }
        Icon {
            visible: control.trailingIcon.length > 0
            name: control.trailingIcon
            size: 12
            color: Theme.tertiaryText
        }
    }

    background: Rectangle {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingXS
        anchors.rightMargin: Theme.spacingXS
        radius: Theme.cornerRadius
        color: control.hovered && control.enabled ? Theme.hover : "transparent"
    }
}
