import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A caption row under the control it explains; `error` draws it in red.
Label {
    property bool error: false

    font: Theme.caption
    color: error ? (Theme.dark ? "#ff453a" : "#d70015") : Theme.secondaryText
    wrapMode: Text.Wrap
    Layout.fillWidth: true
}
