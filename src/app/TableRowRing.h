#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QQmlComponent>
#include <QQuickItem>
#include <QVariantList>

#include "app/TableRowItem.h"
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class TableRows;

// The built rows of a table, a ring of places: of the rows from `firstBuilt` on, each place shows
// the one whose place it is, so a row that scrolls out of reach hands its place, and its cells,
// to the row that comes into it. There are `placeCount` places; those past the last row wait
// hidden, so a row that streams in takes one already made. Places are made here rather than by
// a view of a model: a table that streams makes one for each row that comes in.
class TableRowRing : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The rows' cells: a model (TableRows), or else a list of rows, each a list of cells.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY shapeChanged)
    Q_PROPERTY(QVariantList list READ list WRITE setList NOTIFY shapeChanged)
    Q_PROPERTY(int rowCount READ rowCount WRITE setRowCount NOTIFY shapeChanged)
    Q_PROPERTY(int firstBuilt READ firstBuilt WRITE setFirstBuilt NOTIFY shapeChanged)
    // The row in the middle of the view, shown anew before the others; -1: the ring's middle.
    Q_PROPERTY(int viewedRow READ viewedRow WRITE setViewedRow NOTIFY shapeChanged)
    Q_PROPERTY(int ringSize READ ringSize WRITE setRingSize NOTIFY shapeChanged)
    Q_PROPERTY(int placeCount READ placeCount WRITE setPlaceCount NOTIFY shapeChanged)
    // From one row's top to the next's, and a row's own height (the line between is the rest).
    Q_PROPERTY(qreal rowStride READ rowStride WRITE setRowStride NOTIFY shapeChanged)
    Q_PROPERTY(qreal rowHeight READ rowHeight WRITE setRowHeight NOTIFY shapeChanged)
    // As each row has them (TableRowItem); the stripe is every other row's, the line each row's
    // but the first.
    Q_PROPERTY(QQmlComponent *cell READ cell WRITE setCell NOTIFY lookChanged)
    Q_PROPERTY(QVariantList columnEdges READ columnEdges WRITE setColumnEdges NOTIFY lookChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY lookChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY lookChanged)
    Q_PROPERTY(QColor stripeColor READ stripeColor WRITE setStripeColor NOTIFY lookChanged)
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor NOTIFY lookChanged)
public:
    explicit TableRowRing(QQuickItem *parent = nullptr);

    QObject *model() const;
    void setModel(QObject *model);
    QVariantList list() const { return m_list; }
    void setList(const QVariantList &list);
    int rowCount() const { return m_rowCount; }
    void setRowCount(int count);
    int firstBuilt() const { return m_firstBuilt; }
    int viewedRow() const { return m_viewedRow; }
    void setViewedRow(int row);
    void setFirstBuilt(int row);
    int ringSize() const { return m_ringSize; }
    void setRingSize(int size);
    int placeCount() const { return m_placeCount; }
    void setPlaceCount(int count);
    qreal rowStride() const { return m_rowStride; }
    void setRowStride(qreal stride);
    qreal rowHeight() const { return m_rowHeight; }
    void setRowHeight(qreal height);
    QQmlComponent *cell() const { return m_look.cell; }
    void setCell(QQmlComponent *cell) { restyle(&TableRowLook::cell, QPointer<QQmlComponent>(cell)); }
    QVariantList columnEdges() const;
    void setColumnEdges(const QVariantList &edges);
    QFont font() const { return m_look.font; }
    void setFont(const QFont &font) { restyle(&TableRowLook::font, font); }
    QColor textColor() const { return m_look.text; }
    void setTextColor(const QColor &color) { restyle(&TableRowLook::text, color); }
    QColor stripeColor() const { return m_look.stripe; }
    void setStripeColor(const QColor &color) { restyle(&TableRowLook::stripe, color); }
    QColor lineColor() const { return m_look.line; }
    void setLineColor(const QColor &color) { restyle(&TableRowLook::line, color); }

    // Rows `first` to `last` changed: those built show their cells again.
    Q_INVOKABLE void refresh(int first, int last);

Q_SIGNALS:
    void shapeChanged();
    void lookChanged();
    // A built cell of column `column` was laid out `width` wide, its padding not counted.
    void cellLaidOut(int column, qreal width);

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    // Makes and drops places to their count, and gives each the row that is its own, a few
    // rows a turn.
    void sync();
    bool keepsRowOutsideRing(int row) const;
    void queueSync();
    void show(TableRowItem *place, int row);
    void placeAll();
    // Gives every row the look with `part` changed to `value`.
    template <typename T> void restyle(T TableRowLook::*part, const T &value)
    {
        if (m_look.*part == value)
            return;
        m_look.*part = value;
        styleAll();
        Q_EMIT lookChanged();
    }
    void styleAll();
    void style(TableRowItem *place, int row) const;
    QStringList cellsAt(int row) const;
    int rowOfPlace(qsizetype place) const;

    QPointer<TableRows> m_model;
    QVariantList m_list;
    int m_rowCount = 0;
    int m_firstBuilt = 0;
    int m_viewedRow = -1;
    int m_ringSize = 0;
    int m_placeCount = 0;
    qreal m_rowStride = 0;
    qreal m_rowHeight = 0;
    TableRowLook m_look;
    QList<TableRowItem *> m_places;
    bool m_syncQueued = false;
};

} // namespace kestrune
