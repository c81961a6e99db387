#pragma once

#include <QAbstractListModel>
#include <QStringList>

namespace kestrune {

// The data rows of a table as a list model, each row one cell per header ("cells"), for a view
// that keeps its rows while the table grows: a row that comes in is inserted, the unfinished last
// row changes alone, and the rows before it are never announced again. A view may read it as it
// reads a list of rows (its one role is also "modelData").
class TableRows : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { CellsRole = Qt::UserRole + 1 };

    explicit TableRows(QObject *parent = nullptr);

    // The table as it is now: `committed` rows that no later text changes, then `partial`, the
    // unfinished last row, if any. Only rows from the first one not committed when last shown
    // are compared, so a call costs what changed.
    void show(const QStringList &headers, const QList<QStringList> &committed, const QStringList *partial);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Row `row`'s cells as shown; none outside the table.
    Q_INVOKABLE QStringList cells(int row) const;

    // A row padded or cut to one cell per header.
    static QStringList shownCells(const QStringList &cells, qsizetype columns);

Q_SIGNALS:
    void countChanged();

private:
    QStringList m_headers;
    QList<QStringList> m_rows; // as shown, one cell per header
    qsizetype m_committed = 0;
};

} // namespace kestrune
