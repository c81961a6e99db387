import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A caption under a control of the Browser pane.
Label {
    textFormat: Text.PlainText
    font: Theme.caption
    color: Theme.secondaryText
    wrapMode: Text.Wrap
    Layout.fillWidth: true
}
