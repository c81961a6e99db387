import QtQuick

// Stand-in: nothing is pending.
Item {
    implicitHeight: 0
    visible: false
}
