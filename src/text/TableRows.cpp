/*
 * Turns each new state of a table into model signals for its view. show() fits the rows to the
 * header count, compares them with those held in m_rows, and then either resets the model or
 * announces just the rows that differ at the end; the reading methods answer from m_rows alone.
 */
#include "text/TableRows.h"

namespace kestrune {

TableRows::TableRows(QObject *parent)
    : QAbstractListModel(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &TableRows::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &TableRows::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &TableRows::countChanged);
}

QStringList TableRows::shownCells(const QStringList &cells, qsizetype columns)
{
    // With three columns, "a", "b" becomes "a", "b", "", and a fourth cell is cut off.
    QStringList shown = cells.mid(0, columns);
    while (shown.size() < columns)
        shown.append(QString());
    return shown;
}

void TableRows::show(const QStringList &headers, const QList<QStringList> &committed, const QStringList *partial)
{
    const qsizetype columns = headers.size();
    const qsizetype count = committed.size() + (partial ? 1 : 0);
    auto rowAt = [&](qsizetype i) { return shownCells(i < committed.size() ? committed[i] : *partial, columns); };
    if (headers != m_headers || committed.size() < m_committed) {
        // Another table: shown anew.
        beginResetModel();
        m_headers = headers;
        m_rows.clear();
        m_rows.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            m_rows.append(rowAt(i));
        m_committed = committed.size();
        endResetModel();
        return;
    }
    const qsizetype shared = std::min(count, m_rows.size());
    // Starts at the row that was partial last time, if there was one. With 2 rows committed and a
    // partial third, a third that is now committed with the same cells is equal here and announces
    // nothing.
    for (qsizetype i = m_committed; i < shared; ++i) {
        QStringList now = rowAt(i);
        if (now == m_rows[i])
            continue;
        m_rows[i] = std::move(now);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
    // Only a partial row can go here, as fewer committed rows took the reset above.
    if (count < m_rows.size()) {
        beginRemoveRows({}, int(count), int(m_rows.size() - 1));
        m_rows.resize(count);
        endRemoveRows();
    } else if (count > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(count - 1));
        for (qsizetype i = m_rows.size(); i < count; ++i)
            m_rows.append(rowAt(i));
        endInsertRows();
    }
    // Leaves a partial row outside the count, so the next call compares it again.
    m_committed = committed.size();
}

int TableRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TableRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != CellsRole)
        return {};
    return m_rows[index.row()];
}

QStringList TableRows::cells(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row] : QStringList();
}

QHash<int, QByteArray> TableRows::roleNames() const
{
    return {{CellsRole, "cells"}};
}

} // namespace kestrune
