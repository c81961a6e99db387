#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QStringList>

namespace kestrune {

// How every built row of a table looks (TableRowRing gives each the same).
struct TableRowLook {
    QPointer<QQmlComponent> cell; // what each cell is made from: a text
    QList<qreal> edges; // where each column starts, and after the last where the last ends
    QFont font;
    QColor text;
    QColor stripe = Qt::transparent; // every other row's
    QColor line = Qt::transparent; // above each row but the first
};

// A built row of a table: its stripe, the line above it, and one text per cell at its column's
// place. A table that streams builds a row for every row that comes in; made here, a row sets
// its texts' places, font and colour itself rather than through a binding per cell, and draws
// its stripe and line without an item each.
class TableRowItem : public QQuickItem {
    Q_OBJECT
public:
    explicit TableRowItem(QQuickItem *parent = nullptr);

    // The table row it shows, for the ring that places it; -1 for none yet.
    int row() const { return m_row; }
    // Shows row `row` with `look`: texts are made, dropped, placed and coloured only as they change.
    void setLook(int row, const TableRowLook &look);
    // The texts of the row's cells; a cell beyond them is empty.
    void setCells(const QStringList &cells);

Q_SIGNALS:
    // The text of column `column` was laid out `width` wide, its padding not counted.
    void cellLaidOut(int column, qreal width);

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    void build();
    void placeTexts();
    void setTextOf(QQuickItem *text, const QString &value) const;
    Q_SLOT void reportWidth();

    int m_row = -1;
    QStringList m_cells;
    TableRowLook m_look;
    QColor m_stripe = Qt::transparent;
    QColor m_line = Qt::transparent;
    QList<QQuickItem *> m_texts; // one per column, children of this row
    // The cell texts' own properties, read from the first one made.
    QMetaProperty m_text;
    QMetaProperty m_textFont;
    QMetaProperty m_textColor;
    QMetaProperty m_contentWidth;
    QMetaMethod m_contentWidthChanged;
};

} // namespace kestrune
