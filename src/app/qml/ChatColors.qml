pragma Singleton
import QtQuick
import Kestrune

// The signal colours of the chat's rows, cards and banners, light and dark.
QtObject {
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"
    readonly property color orange: Theme.warning
    readonly property color green: Theme.dark ? "#30d158" : "#248a3d"
    readonly property color blue: Theme.dark ? "#0a84ff" : "#0064d2"
    readonly property color indigo: Theme.dark ? "#5e5ce6" : "#3634a3"
    readonly property color secondaryFill: Theme.primaryText

    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }
}
