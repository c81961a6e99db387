import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A labelled drop-down of the Model pane in the theme's colours. Rows whose `separator` role
// is true are drawn as dividers and cannot be chosen. The shown row follows `selectedIndex`
// (-1: none); a choice is reported by `chosen` and shows once the owner's state moves.
RowLayout {
    id: picker

    property string label
    property var rows: []
    property string textRole: ""
    property int selectedIndex: -1
    property alias box: combo

    signal chosen(int index)

    spacing: Theme.spacingL
    Layout.fillWidth: true

    function rowText(row) {
        return picker.textRole.length > 0 ? row[picker.textRole] : row
    }
    function isSeparator(index) {
        const row = picker.rows[index]
        return row !== undefined && typeof row === "object" && row.separator === true
    }

    Label {
        textFormat: Text.PlainText
        text: picker.label
        font: Theme.body
        color: Theme.primaryText
        Layout.preferredWidth: 110
    }
    ComboBox {
        id: combo
        objectName: picker.objectName + "Box"
        model: picker.rows
        textRole: picker.textRole
        currentIndex: picker.selectedIndex
        displayText: currentIndex >= 0 ? picker.rowText(picker.rows[currentIndex]) : ""
        font: Theme.body
        Accessible.name: picker.label
        Layout.fillWidth: true

        onActivated: (index) => {
            picker.chosen(index)
            // Whatever was chosen, the box shows what the state holds.
            combo.currentIndex = Qt.binding(() => picker.selectedIndex)
        }

        delegate: ItemDelegate {
            id: row
            required property int index
            readonly property bool divider: picker.isSeparator(index)
            objectName: picker.objectName + "Row" + index
            width: combo.width
            enabled: !divider
            height: divider ? 9 : implicitHeight
            highlighted: combo.highlightedIndex === index
            // The row's words are its name for a screen reader; a divider is not read at all.
            text: divider ? "" : picker.rowText(picker.rows[index])
            Accessible.name: row.text
            Accessible.ignored: divider
            Accessible.selectable: !divider
            Accessible.selected: index === combo.currentIndex
            contentItem: Text {
                visible: !row.divider
                textFormat: Text.PlainText
                text: row.text
                font: Theme.body
                color: row.index === combo.currentIndex ? Theme.accent : Theme.primaryText
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                color: parent.highlighted && !parent.divider ? Theme.hover : "transparent"
                Rectangle {
                    visible: parent.parent.divider
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: Theme.divider
                }
            }
        }
        contentItem: Text {
            leftPadding: Theme.spacingM
            textFormat: Text.PlainText
            text: combo.displayText
            font: combo.font
            color: Theme.primaryText
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        indicator: Icon {
            x: combo.width - width - Theme.spacingM
            y: (combo.height - height) / 2
            name: "chevron.down"
            size: 12
            color: Theme.secondaryText
        }
        background: Rectangle {
            implicitWidth: 220
            implicitHeight: 28
            radius: Theme.cornerRadius
            color: Theme.controlBackground
            border.width: 1
            border.color: Theme.divider
        }
        popup.background: Rectangle {
            color: Theme.background
            border.color: Theme.divider
            radius: Theme.cornerRadius
        }
    }
}
