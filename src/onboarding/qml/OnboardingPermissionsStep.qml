import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The wizard's permissions step: what Kestrune may use, each granted here or later in Settings.
ColumnLayout {
    id: step
    required property OnboardingViewModel vm
    required property color green
    required property color blue
    spacing: Theme.spacingXL
    OnboardingSymbolCircle { Layout.alignment: Qt.AlignHCenter; symbol: "shield.checkered"; tint: step.blue }
    ColumnLayout {
        spacing: Theme.spacingS
        OnboardingTitle { text: "System Permissions" }
        OnboardingSubtitle { text: "These allow Kestrune to work smoothly.\nYou can also grant them later in Settings." }
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacingM
        Layout.rightMargin: Theme.spacingM
        spacing: 10
        Repeater {
            model: step.vm.permissions
            RowLayout {
                required property var modelData
                required property int index
                objectName: "permissionRow" + index
                spacing: Theme.spacingL
                Icon {
                    objectName: "permissionSymbol" + index
                    Layout.preferredWidth: 20
                    name: modelData.symbol
                    color: modelData.granted ? step.green : step.blue
                    size: 18
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText; Accessible.name: text
                        text: modelData.title
                        font.family: Theme.callout.family; font.pointSize: Theme.callout.pointSize; font.weight: Font.Medium
                        color: Theme.primaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText; Accessible.name: text
                        text: modelData.note.length > 0 ? modelData.note : modelData.description
                        font: Theme.caption
                        color: Theme.secondaryText
                    }
                    Text {
                        objectName: "grantFeedback" + index
                        Accessible.role: Accessible.StaticText; Accessible.name: text
                        Layout.fillWidth: true
                        visible: modelData.feedback.length > 0
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                        text: modelData.feedback
                        font: Theme.caption
                        color: Theme.primaryText
                    }
                }
                ThemedButton {
                    objectName: "grantButton" + index
                    visible: !modelData.granted
                    text: "Grant"
                    focusPolicy: Qt.TabFocus
                    Accessible.name: "Grant " + modelData.title + " permission"
                    leftPadding: Theme.spacingL; rightPadding: Theme.spacingL
                    background.implicitWidth: 56
                    onClicked: step.vm.grantPermission(index)
                }
                Icon {
                    objectName: "grantedMark" + index
                    visible: modelData.granted
                    name: "checkmark.circle.fill"
                    color: step.green
                    size: 18
                }
            }
        }
    }
}
