import QtQuick
import QtQuick.Controls.Basic
import Kestrune

// A table: a header row, then each data row with exactly one cell per header, striped, in a
// view that scrolls sideways when the table is wider than the answer. Cells show as written.
// The rows are a list or a model that grows in place while the answer streams: a row that comes
// in adds its own cells, and a column widens only when a cell wider than it arrives. A cell
// holds one line, so every row is as high as the next: only the rows near the part of the table
// in view are built, and a long table costs what shows of it. The built rows are a ring: a row
// that scrolls out of reach gives its place and its cells to the row that comes into it, and a
// row that streams in takes a place made for it, so neither builds cells anew.
Rectangle {
    id: root
    objectName: "dataTable"

    property var headers: []
    // A list of rows, each a list of cells, or a model (TableRows) whose one role is a row's cells.
    property var rows: []
    // The part of the table that can be seen, in its own coordinates, with some room around it;
    // empty when all of it may show. Rows outside it are not built.
    property rect shownArea: Qt.rect(0, 0, 0, 0)
    // The part of the table in view, in its own coordinates; empty when all of it is. The
    // sideways scroll bar stands at its bottom: a long table's own bottom is out of sight.
    property rect viewedArea: Qt.rect(0, 0, 0, 0)
    readonly property int columns: Math.max(1, headers.length)
    readonly property bool rowsAreList: Array.isArray(rows)
    readonly property int rowCount: rowsAreList ? rows.length : rows ? rows.count : 0
    // The widest cell of each column, measured as each row comes in whether or not it is built,
    // so that columns keep their widths while the table scrolls; taken once per turn of the
    // event loop however many rows report.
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
    // A data row's height, and the distance from one row's top to the next (a line between).
    readonly property real rowHeight: probe.implicitHeight
    readonly property real rowStride: rowHeight + 1
    readonly property real gridTop: headerRow.height + 1
    // The built rows start in steps of a few rows, so that a table that streams, and scrolls by
    // a row at a time, hands rows on in batches. The ring has room for the shown area's rows
    // wherever it starts, so that it keeps its size while the table scrolls.
    readonly property int buildStep: 8
    readonly property int ringSize: shownArea.height <= 0 ? rowCount
        : (Math.ceil(shownArea.height / rowStride / buildStep) + 1) * buildStep
    readonly property bool gridShown: shownArea.height <= 0
        || (shownArea.y + shownArea.height > gridTop && shownArea.y < gridTop + rowCount * rowStride)
    readonly property int firstBuilt: shownArea.height <= 0 ? 0
        : Math.max(0, Math.floor((shownArea.y - gridTop) / rowStride / buildStep) * buildStep)
    readonly property int lastBuilt: gridShown ? firstBuilt + ringSize - 1 : -1
    // One place in the ring for each row that may be built, up to the ring's size: a table
    // shorter than that has a place per row, and a place made for a row keeps it.
    readonly property int placeCount: gridShown ? Math.min(ringSize, rowCount) : 0
    // The built rows from `first` to `last` that changed are shown again.
    function refreshRows(first, last) {
        rowPlaces.refresh(first, last)
    }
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
    function cellsAt(row) {
        return rowsAreList ? rows[row] || [] : rows.cells(row)
    }
    // What the cells of rows `first` to `last` need, padding included. A row built as it comes
    // in is measured by its own cells as they lay out, not shaped a second time here.
    function measureRows(first, last, unbuiltOnly) {
        for (let r = first; r <= last; ++r) {
            if (unbuiltOnly && r >= firstBuilt && r <= lastBuilt)
                continue
            const cells = cellsAt(r)
            for (let c = 0; c < columns; ++c)
                widen(c, Math.ceil(cellMetrics.advanceWidth(cells[c] || "")) + 21)
        }
    }
    function measureAll() {
        widest = []
        for (let c = 0; c < columns; ++c)
            widen(c, Math.ceil(headerMetrics.advanceWidth(headers[c] || "")) + 21)
        measureRows(0, rowCount - 1)
        applyWidths()
    }
    // What the columns were last measured for: a stored answer gives its table the same rows
    // and headers again as it replaces the streamed one, and measuring a long table anew then
    // held the window for tens of milliseconds.
    property var measuredRows: null
    property var measuredHeaders: []
    function sameHeaders() {
        if (headers.length !== measuredHeaders.length)
            return false
        for (let c = 0; c < headers.length; ++c) {
            if (headers[c] !== measuredHeaders[c])
                return false
        }
        return true
    }
    function measureIfNew() {
        if (!rowsAreList && rows === measuredRows && sameHeaders())
            return false
        measuredRows = rows
        measuredHeaders = headers.slice()
        measureAll()
        return true
    }
    onRowsChanged: {
        if (measureIfNew())
            refreshSelectors(-1, -1)
    }
    onHeadersChanged: measureIfNew()
    Component.onCompleted: measureIfNew()
    Connections {
        target: root.rowsAreList ? null : root.rows
        ignoreUnknownSignals: true
        function onRowsInserted(parent, first, last) {
            root.measureRows(first, last, true)
            root.refreshRows(first, last)
        }
        function onRowsRemoved(parent, first, last) { root.refreshRows(first, last) }
        function onDataChanged(from, to) {
            root.measureRows(from.row, to.row, true)
            root.refreshRows(from.row, to.row)
            root.refreshSelectors(from.row, to.row)
        }
        function onModelReset() {
            root.measureAll()
            root.refreshRows(0, root.rowCount - 1)
            root.refreshSelectors(-1, -1)
        }
    }

    implicitHeight: scroller.implicitHeight
    radius: 8
    color: Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g, Theme.controlBackground.b, 0.5)
    border.color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.1)
    border.width: 1
    clip: true
    Accessible.role: Accessible.Table
    Accessible.name: qsTr("Data table")

    FontMetrics {
        id: cellMetrics
        font.family: Theme.caption.family
        font.pointSize: Theme.caption.pointSize
    }
    FontMetrics {
        id: headerMetrics
        font.family: Theme.caption.family
        font.pointSize: Theme.caption.pointSize
        font.weight: Font.DemiBold
    }
    // A header cell's text of one line, for the header row's height.
    Text {
        id: headerProbe
        visible: false
        topPadding: 6
        bottomPadding: 6
        text: "X"
        textFormat: Text.PlainText
        font: headerMetrics.font
        Accessible.ignored: true
    }
    // A data cell's text of one line, for the height every row has.
    Text {
        id: probe
        visible: false
        topPadding: 5
        bottomPadding: 5
        text: "X"
        textFormat: Text.PlainText
        font: cellMetrics.font
        Accessible.ignored: true
    }

    component Cell: Rectangle {
        id: cell
        required property int index
        property string text
        property bool header
        property bool odd

        width: root.cellWidth(index, label.implicitWidth)
        height: header ? headerProbe.implicitHeight : root.rowHeight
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
            // At the column's start whatever the direction of its words: a right-to-left cell
            // aligned to its own start sat at the far end of a column widened by another.
            horizontalAlignment: TextEdit.AlignLeft
            Accessible.role: Accessible.ColumnHeader
            Accessible.name: text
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

    // A data cell's text, placed and given its text, font and colour by its row. It does not
    // ask for its own natural width: a text asked for it lays itself out twice more, which a
    // table that streams pays for every cell it builds; the width of the line it laid out is
    // the same. It only draws: the cell under the pointer is covered by a selector below, so
    // that a table that streams builds no text editor per cell.
    Component {
        id: dataCell
        Text {
            leftPadding: 10
            rightPadding: 10
            topPadding: 5
            bottomPadding: 5
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.Cell
            Accessible.name: text
        }
    }

    // Where a data cell's text is selected: laid over the cell, drawing only what is selected,
    // the cell beneath drawing the rest. There are two, so that one keeps its selection while
    // the other follows the pointer to the next cell it may be pressed in.
    component CellSelector: TextEdit {
        id: selector
        property int row: -1
        property int column: -1
        readonly property bool holding: selectionStart !== selectionEnd
        visible: row >= 0
        x: root.columnX(column)
        y: row * root.rowStride
        width: root.cellWidth(column, 0)
        height: root.rowHeight
        leftPadding: 10
        rightPadding: 10
        topPadding: 5
        bottomPadding: 5
        textFormat: TextEdit.PlainText
        horizontalAlignment: TextEdit.AlignLeft
        readOnly: true
        selectByMouse: true
        color: "transparent"
        selectionColor: Theme.accent
        selectedTextColor: Theme.accentText
        font: cellMetrics.font
        Accessible.ignored: true
        onHoldingChanged: if (holding) root.selectedIn(selector)
    }
    // Where each column starts, and where the last ends.
    readonly property var columnEdges: {
        const edges = [0]
        for (let c = 0, x = 0; c < columns; ++c) {
            x += cellWidth(c, 0)
            edges.push(x)
        }
        return edges
    }
    function columnX(column) {
        return columnEdges[column] || 0
    }
    // The selectors are made when the pointer first comes over the rows: most tables are only read.
    property bool selectorsMade: false
    // Puts the selector that holds no selection over the data cell at `at` (in the rows' own
    // coordinates), or away when there is none there.
    function followPointer(at) {
        selectorsMade = true
        const firstSelector = firstLoader.item
        const secondSelector = secondLoader.item
        if (!firstSelector || !secondSelector)
            return
        const free = firstSelector.holding ? secondSelector : firstSelector
        const other = free === firstSelector ? secondSelector : firstSelector
        if (!other.holding)
            other.row = -1
        const row = Math.floor(at.y / rowStride)
        let column = -1
        for (let c = 0, x = 0; c < columns && column < 0; ++c) {
            x += cellWidth(c, 0)
            if (at.x < x)
                column = c
        }
        if (row < 0 || row >= rowCount || at.y - row * rowStride > rowHeight || column < 0) {
            free.row = -1
            return
        }
        if (free.row === row && free.column === column)
            return
        free.row = row
        free.column = column
        free.text = cellsAt(row)[column] || ""
    }
    function selectedIn(selector) {
        const other = selector === firstLoader.item ? secondLoader.item : firstLoader.item
        if (other && other.holding)
            other.deselect()
    }
    // A row that changed gives its selector its new text; a table given new rows keeps none.
    function refreshSelectors(first, last) {
        for (const selector of [firstLoader.item, secondLoader.item]) {
            if (!selector)
                continue
            if (first < 0 || selector.row >= rowCount) {
                selector.deselect()
                selector.row = -1
            } else if (selector.row >= first && selector.row <= last) {
                const text = cellsAt(selector.row)[selector.column] || ""
                if (selector.text !== text)
                    selector.text = text
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        // Room for the scroll bar below the last row.
        implicitHeight: body.implicitHeight + (bar.visible ? bar.height : 0)
        contentWidth: Math.max(root.naturalWidth, width)
        contentHeight: body.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        // Placed by hand rather than by a column, which knows its height only once it has laid
        // itself out: a table that told the transcript its height a frame late moved every row
        // above it as it settled.
        Item {
            id: body
            width: scroller.contentWidth
            implicitHeight: root.gridTop + grid.height

            Row {
                id: headerRow
                height: headerProbe.implicitHeight
                Repeater {
                    model: root.columns
                    delegate: Cell {
                        text: root.headers[index] || ""
                        header: true
                    }
                }
            }
            Rectangle {
                y: headerRow.height
                width: body.width
                height: 1
                color: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.15)
            }
            Item {
                id: grid
                y: root.gridTop
                width: body.width
                height: Math.max(0, root.rowCount * root.rowStride - 1)

                HoverHandler {
                    id: cellHover
                    // Not while a button is down: the selector pressed in is selecting.
                    onPointChanged: if (point.pressedButtons === Qt.NoButton) root.followPointer(point.position)
                }
                Loader {
                    id: firstLoader
                    z: 1
                    active: root.selectorsMade
                    sourceComponent: CellSelector { objectName: "cellSelector" }
                }
                Loader {
                    id: secondLoader
                    z: 1
                    active: root.selectorsMade
                    sourceComponent: CellSelector { objectName: "cellSelector" }
                }

                // The built rows: the stripe of every other row, a line between each two rows,
                // and their cells.
                TableRowRing {
                    id: rowPlaces
                    width: grid.width
                    height: grid.height
                    model: root.rowsAreList ? null : root.rows
                    list: root.rowsAreList ? root.rows : []
                    rowCount: root.rowCount
                    firstBuilt: root.firstBuilt
                    ringSize: root.ringSize
                    viewedRow: root.shownArea.height <= 0 ? -1
                        : Math.max(0, Math.floor((root.shownArea.y + root.shownArea.height / 2 - root.gridTop) / root.rowStride))
                    placeCount: root.placeCount
                    rowStride: root.rowStride
                    rowHeight: root.rowHeight
                    cell: dataCell
                    columnEdges: root.columnEdges
                    font: cellMetrics.font
                    textColor: Theme.primaryText
                    stripeColor: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.04)
                    lineColor: Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.07)
                    onCellLaidOut: (column, laidOut) => root.widen(column, Math.ceil(laidOut) + 21)
                }
            }
        }
    }

    // Shown, not only while it moves, whenever columns are out of view: below the last row, or
    // at the bottom of the view while that row is out of it.
    ScrollBar {
        id: bar
        objectName: "tableScrollBar"
        orientation: Qt.Horizontal
        width: root.width
        y: {
            const below = root.height - height
            if (root.viewedArea.height <= 0)
                return below
            return Math.max(0, Math.min(below, root.viewedArea.y + root.viewedArea.height - height))
        }
        visible: scroller.contentWidth > scroller.width + 1
        policy: ScrollBar.AlwaysOn
        size: scroller.visibleArea.widthRatio
        position: scroller.visibleArea.xPosition
        onPositionChanged: if (pressed) scroller.contentX = position * scroller.contentWidth
    }
}
