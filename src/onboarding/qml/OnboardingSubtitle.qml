import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// The line under a step's title; never read as markup.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Layout.alignment: Qt.AlignHCenter
    Layout.fillWidth: true
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
    font: Theme.body
    color: Theme.secondaryText
}
