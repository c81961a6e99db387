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
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// A built row of a table: its stripe, the line above it, and one text per cell at its column's
// place. A table that streams builds a row for every row that comes in; made here, a row sets
// its texts' places, font and colour itself rather than through a binding per cell, and draws
// its stripe and line without an item each.
class TableRowItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The texts of the row's cells; a cell beyond them is empty.
    Q_PROPERTY(QStringList cells READ cells WRITE setCells NOTIFY cellsChanged)
    // Where each column starts, and after the last where the last ends: one cell per column.
    Q_PROPERTY(QVariantList columnEdges READ columnEdges WRITE setColumnEdges NOTIFY columnEdgesChanged)
    // What each cell is made from: a text.
    Q_PROPERTY(QQmlComponent *cell READ cell WRITE setCell NOTIFY cellChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY textColorChanged)
    Q_PROPERTY(QColor stripeColor READ stripeColor WRITE setStripeColor NOTIFY stripeColorChanged)
    // The line drawn the width of the row just above it; transparent for none.
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor NOTIFY lineColorChanged)
public:
    explicit TableRowItem(QQuickItem *parent = nullptr);

    QStringList cells() const { return m_cells; }
    void setCells(const QStringList &cells);
    QVariantList columnEdges() const;
    void setColumnEdges(const QVariantList &edges);
    QQmlComponent *cell() const { return m_cell; }
    void setCell(QQmlComponent *cell);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);
    QColor stripeColor() const { return m_stripeColor; }
    void setStripeColor(const QColor &color);
    QColor lineColor() const { return m_lineColor; }
    void setLineColor(const QColor &color);
    // The table row it shows, for the ring that places it; -1 for none yet.
    int row() const { return m_row; }
    void setRow(int row) { m_row = row; }

Q_SIGNALS:
    void cellsChanged();
    void columnEdgesChanged();
    void cellChanged();
    void fontChanged();
    void textColorChanged();
    void stripeColorChanged();
    void lineColorChanged();
    // The text of column `column` was laid out `width` wide, its padding not counted.
    void cellLaidOut(int column, qreal width);

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    void build();
    void placeTexts();
    void setTextOf(QQuickItem *text, const QString &value) const;
    Q_SLOT void reportWidth();

    QStringList m_cells;
    QList<qreal> m_edges;
    QPointer<QQmlComponent> m_cell;
    QFont m_font;
    QColor m_textColor;
    QColor m_stripeColor = Qt::transparent;
    QColor m_lineColor = Qt::transparent;
    int m_row = -1;
    QList<QQuickItem *> m_texts; // one per column, children of this row
    // The cell texts' own properties, read from the first one made.
    QMetaProperty m_text;
    QMetaProperty m_textFont;
    QMetaProperty m_textColorProperty;
    QMetaProperty m_contentWidth;
    QMetaMethod m_contentWidthChanged;
};

} // namespace kestrune
