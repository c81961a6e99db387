import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// A table: a header row, then each data row with exactly one cell per header, striped, in a
// view that scrolls sideways when the table is wider than the answer. Cells show as written.
// The rows are a list or a model that grows in place while the answer streams: a row that comes
// in adds its own cells, and a column widens only when a cell wider than it arrives.
Rectangle {
    id: root

    property var headers: []
    // A list of rows, each a list of cells, or a model whose one role is a row's cells.
    property var rows: []
    readonly property int columns: Math.max(1, headers.length)
    // The widest cell of each column so far, taken once per turn of the event loop however many
    // cells report, so that a table built at once is not laid out again per cell.
    property var columnWidths: []
    property var widest: []
    // When the table is narrower than the answer, its columns share what is left.
    readonly property real naturalWidth: {
        let sum = 0
        for (let c = 0; c < columns; ++c)
            sum += columnWidths[c] || 0
        return sum
    }
    readonly property real spare: Math.max(0, scroller.width - naturalWidth) / columns

    function widen(column, width) {
        if (width <= (widest[column] || 0))
            return
        widest[column] = width
        Qt.callLater(root.applyWidths)
    }
    function applyWidths() {
        columnWidths = widest.slice()
    }
    function cellWidth(column, own) {
        return Math.max(columnWidths[column] || 0, own) + spare
    }

    implicitHeight: scroller.implicitHeight
    radius: 8
    color: Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g, Theme.controlBackground.b, 0.5)
    border.color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.1)
    border.width: 1
    clip: true
    Accessible.role: Accessible.Table
    Accessible.name: qsTr("Data table")

    component Cell: Rectangle {
        id: cell
        required property int index
        property string text
        property bool header
        property bool odd

        width: root.cellWidth(index, label.implicitWidth)
        height: label.implicitHeight
        color: header ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
             : odd ? Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.04)
             : "transparent"

        TextEdit {
            id: label
            leftPadding: 10
            rightPadding: 10
            topPadding: cell.header ? 6 : 5
            bottomPadding: topPadding
            text: cell.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            color: Theme.primaryText
            font.family: Theme.caption.family
            font.pointSize: Theme.caption.pointSize
            font.weight: cell.header ? Font.DemiBold : Font.Normal
            onImplicitWidthChanged: root.widen(cell.index, implicitWidth)
            Component.onCompleted: root.widen(cell.index, implicitWidth)
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        implicitHeight: body.implicitHeight + (bar.visible ? bar.height : 0)
        contentWidth: Math.max(root.naturalWidth, width)
        contentHeight: body.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.horizontal: ScrollBar { id: bar; visible: scroller.contentWidth > scroller.width + 1 }

        Column {
            id: body
            width: scroller.contentWidth

            Row {
                Repeater {
                    model: root.columns
                    delegate: Cell {
                        text: root.headers[index] || ""
                        header: true
                    }
                }
            }
            Rectangle {
                width: body.width
                height: 1
                color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.15)
            }
            Repeater {
                model: root.rows
                delegate: Column {
                    id: tableRow
                    required property var modelData
                    required property int index

                    // A line between each two rows.
                    Rectangle {
                        visible: tableRow.index > 0
                        width: body.width
                        height: 1
                        color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.07)
                    }
                    Row {
                        Repeater {
                            model: root.columns
                            delegate: Cell {
                                text: tableRow.modelData[index] || ""
                                odd: tableRow.index % 2 === 1
                            }
                        }
                    }
                }
            }
        }
    }
}
