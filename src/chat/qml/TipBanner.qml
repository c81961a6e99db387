import QtQuick
import QtQuick.Layouts
import Kestrune

// One tip as a small banner with a close button; it dismisses itself after ten seconds on
// screen. Draws nothing while hints are off or once dismissed, and then holds nothing either:
// a screen reader hears no tip nobody sees.
Item {
    id: root

    required property TipBannerController controller

    implicitWidth: content.item ? content.item.rowWidth + 24 : 0
    implicitHeight: controller.shown && content.item ? content.item.rowHeight + 12 : 0
    visible: controller.shown || fade.running
    opacity: controller.shown ? 1 : 0
    Behavior on opacity { NumberAnimation { id: fade; duration: 200; easing.type: Easing.OutQuad } }

    Binding {
        target: root.controller
        property: "onScreen"
        value: root.visible && root.controller.shown
    }

    Loader {
        id: content
        anchors.fill: parent
        active: root.visible
        sourceComponent: Item {
            readonly property real rowWidth: row.implicitWidth
            readonly property real rowHeight: row.implicitHeight

            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g, Theme.controlBackground.b, 0.6)
            }

            RowLayout {
                id: row
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 6

                Icon {
                    Layout.preferredWidth: 14
                    objectName: "tipIcon"
                    // Tips whose own symbol is not bundled show the generic hint symbol.
                    name: ViewEnvironment.hasSymbol(root.controller.icon) ? root.controller.icon : "lightbulb.fill"
                    color: Theme.secondaryText
                    size: 12
                }
                Text {
                    objectName: "tipText"
                    Layout.fillWidth: true
                    text: root.controller.text
                    textFormat: Text.PlainText
                    maximumLineCount: 2
                    wrapMode: Text.WordWrap
                    elide: Text.ElideRight
                    color: Theme.secondaryText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.family: Theme.caption2.family
                    font.pointSize: Theme.caption2.pointSize
                }
                Item { Layout.minimumWidth: 4; Layout.fillWidth: true }
                Rectangle {
                    id: closeButton
                    objectName: "dismissTipButton"
                    implicitWidth: 16
                    implicitHeight: 16
                    radius: 8
                    color: closeHover.hovered ? Theme.hover : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Dismiss tip")
                    Accessible.onPressAction: root.controller.dismiss()
                    activeFocusOnTab: true
                    Keys.onSpacePressed: root.controller.dismiss()
                    Keys.onReturnPressed: root.controller.dismiss()
                    Keys.onEnterPressed: root.controller.dismiss()

                    Icon {
                        anchors.centerIn: parent
                        name: "xmark"
                        color: Theme.secondaryText
                        size: 10
                    }
                    HoverHandler { id: closeHover }
                    TapHandler { onTapped: root.controller.dismiss() }
                    ThemedToolTip {
                        objectName: "dismissTipHelp"
                        text: qsTr("Dismiss tip")
                        shown: closeHover.hovered
                    }
                }
            }
        }
    }
}
