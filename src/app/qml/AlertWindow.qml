import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// An alert in a small application-modal window of its own, so it is not drawn inside (and
// clipped by) a narrow parent. The buttons are the window's children, shown right-aligned in
// the order given. Escape and the window's close button reject.
Window {
    id: window

    property string heading
    property string message
    property string iconName
    property color iconColor: Theme.accent
    default property alias buttons: buttonRow.data

    signal rejected()

    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    title: heading
    width: 380
    height: layout.implicitHeight + 2 * Theme.spacingXXL
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.background

    onClosing: window.rejected()
    // Hand the keyboard back to the window the alert came from.
    onVisibleChanged: if (!visible && transientParent) transientParent.requestActivate()

    Shortcut {
        sequence: StandardKey.Cancel
        enabled: window.visible
        onActivated: window.rejected()
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: Theme.spacingXXL
        spacing: Theme.spacingL

        RowLayout {
            spacing: Theme.spacingL
            Layout.fillWidth: true

            Icon {
                visible: window.iconName.length > 0
                name: window.iconName
                color: window.iconColor
                size: 32
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                spacing: Theme.spacingM
                Layout.fillWidth: true

                Label {
                    objectName: "alertHeading"
                    text: window.heading
                    textFormat: Text.PlainText // feed and model text: never markup
                    font: Theme.headline
                    color: Theme.primaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "alertMessage"
                    visible: text.length > 0
                    text: window.message
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        RowLayout {
            id: buttonRow
            spacing: Theme.spacingM
            Layout.alignment: Qt.AlignRight
        }
    }
}
