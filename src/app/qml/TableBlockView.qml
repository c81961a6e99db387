import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrune

// A table: a header row, then each data row with exactly one cell per header, striped, in a
// view that scrolls sideways when the table is wider than the answer. Cells show as written.
Rectangle {
    id: root

    property var headers: []
    property var rows: []

    // The grid's cells in order: headers, a line, then rows with a line between each two.
    readonly property var cells: {
        const out = []
        for (const h of headers)
            out.push({ kind: "header", text: h, span: 1, odd: false })
        out.push({ kind: "line", text: "", span: Math.max(1, headers.length), odd: false })
        for (let r = 0; r < rows.length; ++r) {
            for (const c of rows[r])
                out.push({ kind: "cell", text: c, span: 1, odd: r % 2 === 1 })
            if (r < rows.length - 1)
                out.push({ kind: "rowLine", text: "", span: Math.max(1, headers.length), odd: false })
        }
        return out
    }

    implicitHeight: scroller.implicitHeight
    radius: 8
    color: Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g, Theme.controlBackground.b, 0.5)
    border.color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.1)
    border.width: 1
    clip: true
    Accessible.role: Accessible.Table
    Accessible.name: qsTr("Data table")

    Flickable {
        id: scroller
        anchors.fill: parent
        implicitHeight: grid.implicitHeight + (bar.visible ? bar.height : 0)
        contentWidth: Math.max(grid.implicitWidth, width)
        contentHeight: grid.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.horizontal: ScrollBar { id: bar; visible: scroller.contentWidth > scroller.width + 1 }

        GridLayout {
            id: grid
            width: scroller.contentWidth
            columns: Math.max(1, root.headers.length)
            rowSpacing: 0
            columnSpacing: 0

            Repeater {
                model: root.cells
                delegate: Rectangle {
                    required property var modelData
                    readonly property bool isLine: modelData.kind === "line" || modelData.kind === "rowLine"

                    Layout.columnSpan: modelData.span
                    Layout.fillWidth: true
                    Layout.preferredHeight: isLine ? 1 : label.implicitHeight
                    implicitWidth: isLine ? 0 : label.implicitWidth
                    color: modelData.kind === "header" ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
                         : modelData.kind === "line" ? Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.15)
                         : modelData.kind === "rowLine" ? Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.07)
                         : modelData.odd ? Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.04)
                         : "transparent"

                    TextEdit {
                        id: label
                        visible: !parent.isLine
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: parent.modelData.kind === "header" ? 6 : 5
                        bottomPadding: topPadding
                        text: parent.modelData.text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        color: Theme.primaryText
                        font.family: Theme.caption.family
                        font.pointSize: Theme.caption.pointSize
                        font.weight: parent.modelData.kind === "header" ? Font.DemiBold : Font.Normal
                    }
                }
            }
        }
    }
}
