#include "app/TableRowRing.h"

#include "app/ItemOrder.h"
#include "text/TableRows.h"

#include <algorithm>
#include <cstdlib>

namespace kestrune {

namespace {
// The rows a ring shows anew in one turn of the event loop.
constexpr qsizetype kRowsPerTurn = 6;
} // namespace

TableRowRing::TableRowRing(QQuickItem *parent)
    : QQuickItem(parent)
{
}

QObject *TableRowRing::model() const
{
    return m_model;
}

void TableRowRing::setModel(QObject *model)
{
    auto *rows = qobject_cast<TableRows *>(model);
    if (rows == m_model)
        return;
    m_model = rows;
    refresh(0, m_rowCount - 1);
    Q_EMIT shapeChanged();
}

void TableRowRing::setList(const QVariantList &list)
{
    if (list == m_list)
        return;
    m_list = list;
    refresh(0, m_rowCount - 1);
    Q_EMIT shapeChanged();
}

void TableRowRing::setRowCount(int count)
{
    if (count == m_rowCount)
        return;
    m_rowCount = count;
    sync();
    Q_EMIT shapeChanged();
}

void TableRowRing::setFirstBuilt(int row)
{
    if (row == m_firstBuilt)
        return;
    m_firstBuilt = row;
    sync();
    Q_EMIT shapeChanged();
}

void TableRowRing::setViewedRow(int row)
{
    if (row == m_viewedRow)
        return;
    m_viewedRow = row;
    Q_EMIT shapeChanged();
}

void TableRowRing::setRingSize(int size)
{
    if (size == m_ringSize)
        return;
    m_ringSize = size;
    sync();
    Q_EMIT shapeChanged();
}

void TableRowRing::setPlaceCount(int count)
{
    if (count == m_placeCount)
        return;
    m_placeCount = count;
    sync();
    Q_EMIT shapeChanged();
}

void TableRowRing::setRowStride(qreal stride)
{
    if (stride == m_rowStride)
        return;
    m_rowStride = stride;
    placeAll();
    Q_EMIT shapeChanged();
}

void TableRowRing::setRowHeight(qreal height)
{
    if (height == m_rowHeight)
        return;
    m_rowHeight = height;
    placeAll();
    Q_EMIT shapeChanged();
}

QVariantList TableRowRing::columnEdges() const
{
    QVariantList edges;
    edges.reserve(m_look.edges.size());
    for (const qreal edge : m_look.edges)
        edges.append(edge);
    return edges;
}

void TableRowRing::setColumnEdges(const QVariantList &given)
{
    QList<qreal> edges;
    edges.reserve(given.size());
    for (const QVariant &edge : given)
        edges.append(edge.toReal());
    restyle(&TableRowLook::edges, edges);
}

void TableRowRing::refresh(int first, int last)
{
    for (TableRowItem *place : std::as_const(m_places)) {
        if (place->row() >= first && place->row() <= last)
            show(place, place->row());
    }
}

void TableRowRing::componentComplete()
{
    QQuickItem::componentComplete();
    sync();
}

void TableRowRing::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) {
        for (TableRowItem *place : std::as_const(m_places))
            place->setWidth(newGeometry.width());
    }
}

int TableRowRing::rowOfPlace(qsizetype place) const
{
    if (m_ringSize <= 0)
        return int(place);
    return m_firstBuilt + ((int(place) - m_firstBuilt) % m_ringSize + m_ringSize) % m_ringSize;
}

void TableRowRing::sync()
{
    m_syncQueued = false;
    if (!isComponentComplete())
        return;
    const qsizetype count = std::max(0, m_placeCount);
    while (m_places.size() > count)
        delete m_places.takeLast();
    while (m_places.size() < count) {
        auto *place = new TableRowItem(this);
        connect(place, &TableRowItem::cellLaidOut, this, &TableRowRing::cellLaidOut);
        place->setWidth(width());
        m_places.append(place);
    }
    // The places to show anew, those nearest the middle of the view first, a few in each turn of
    // the event loop: a long table that comes into view builds its rows in pieces, not all of
    // them in one stretch of the GUI thread.
    QList<qsizetype> pending;
    for (qsizetype i = 0; i < m_places.size(); ++i) {
        const int row = rowOfPlace(i);
        TableRowItem *place = m_places[i];
        // A place the ring turns past the last row keeps the row it shows rather than hiding: a
        // screen reader that first meets an element hidden keeps it as unseen for good, whatever
        // it is told later, and such a place holds a row at the top once the table scrolls there.
        if (row >= m_rowCount && place->isVisible() && keepsRowOutsideRing(place->row()))
            continue;
        if (place->row() != row || (row < m_rowCount) != place->isVisible())
            pending.append(i);
    }
    const int middle = m_viewedRow >= 0 ? m_viewedRow : m_ringSize > 0 ? m_firstBuilt + m_ringSize / 2 : 0;
    std::stable_sort(pending.begin(), pending.end(),
        [&](qsizetype a, qsizetype b) { return std::abs(rowOfPlace(a) - middle) < std::abs(rowOfPlace(b) - middle); });
    if (pending.size() > kRowsPerTurn) {
        pending.resize(kRowsPerTurn);
        queueSync();
    }
    bool moved = false;
    for (const qsizetype i : std::as_const(pending)) {
        TableRowItem *place = m_places[i];
        const int row = rowOfPlace(i);
        if (place->row() != row) {
            moved = true;
            // Its look before its cells: each text is made once, as it shows.
            style(place, row);
        }
        show(place, row);
    }
    // A screen reader lists an item's children in their stacking order, and a ring hands rows
    // on out of order.
    if (moved) {
        QList<std::pair<int, QQuickItem *>> rows;
        rows.reserve(m_places.size());
        for (TableRowItem *place : std::as_const(m_places))
            rows.append({place->row(), place});
        stackInOrder(rows, false);
    }
}

// Whether `row` is one of the table's and no place of the ring is to show it.
bool TableRowRing::keepsRowOutsideRing(int row) const
{
    return m_ringSize > 0 && row >= 0 && row < m_rowCount && (row < m_firstBuilt || row >= m_firstBuilt + m_ringSize);
}

void TableRowRing::queueSync()
{
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    QMetaObject::invokeMethod(this, &TableRowRing::sync, Qt::QueuedConnection);
}

void TableRowRing::style(TableRowItem *place, int row) const
{
    place->setY(row * m_rowStride);
    place->setHeight(m_rowHeight);
    place->setLook(row, m_look);
}

void TableRowRing::show(TableRowItem *place, int row)
{
    const bool shown = row >= 0 && row < m_rowCount;
    // Shown before its cells are made: a screen reader keeps what a row and its cells were when
    // they were made, and of a row shown afterwards learns only that it shows, not that it can
    // be seen, so a row made hidden stayed out of its reading for good.
    if (shown)
        place->setVisible(true);
    place->setCells(shown ? cellsAt(row) : QStringList());
    place->setVisible(shown);
}

void TableRowRing::placeAll()
{
    for (TableRowItem *place : std::as_const(m_places)) {
        place->setY(place->row() * m_rowStride);
        place->setHeight(m_rowHeight);
    }
}

void TableRowRing::styleAll()
{
    for (TableRowItem *place : std::as_const(m_places))
        style(place, place->row());
}

QStringList TableRowRing::cellsAt(int row) const
{
    if (m_model)
        return m_model->cells(row);
    return m_list.value(row).toStringList();
}

} // namespace kestrune
