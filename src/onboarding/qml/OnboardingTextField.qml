import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// A bordered text field in the theme's colours.
TextField {
    id: field

    font: Theme.body
    color: Theme.primaryText
    placeholderTextColor: Theme.tertiaryText
    // The words that name the field for a screen reader, masked or not.
    property string label: placeholderText

    selectByMouse: true
    Accessible.name: label
    leftPadding: Theme.spacingM
    rightPadding: Theme.spacingM

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 28
        radius: Theme.cornerRadius
        color: Theme.controlBackground
        border.width: field.activeFocus ? 2 : 1
        border.color: Theme.divider
    }
}
