#include "app/TableRowItem.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRectangleNode>

namespace kestrune {

TableRowItem::TableRowItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void TableRowItem::setCells(const QStringList &cells)
{
    if (cells == m_cells)
        return;
    m_cells = cells;
    for (qsizetype column = 0; column < m_texts.size(); ++column)
        setTextOf(m_texts[column], m_cells.value(column));
    if (m_texts.isEmpty()) {
        build();
        placeTexts();
    }
    Q_EMIT cellsChanged();
}

QVariantList TableRowItem::columnEdges() const
{
    QVariantList edges;
    edges.reserve(m_edges.size());
    for (const qreal edge : m_edges)
        edges.append(edge);
    return edges;
}

void TableRowItem::setColumnEdges(const QVariantList &given)
{
    QList<qreal> edges;
    edges.reserve(given.size());
    for (const QVariant &edge : given)
        edges.append(edge.toReal());
    if (edges == m_edges)
        return;
    m_edges = edges;
    build();
    placeTexts();
    Q_EMIT columnEdgesChanged();
}

void TableRowItem::setCell(QQmlComponent *cell)
{
    if (cell == m_cell)
        return;
    qDeleteAll(m_texts);
    m_texts.clear();
    m_text = {}; // another component's texts may be of another type
    m_cell = cell;
    build();
    placeTexts();
    Q_EMIT cellChanged();
}

void TableRowItem::setFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    for (QQuickItem *text : std::as_const(m_texts))
        m_textFont.write(text, m_font);
    Q_EMIT fontChanged();
}

void TableRowItem::setTextColor(const QColor &color)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    for (QQuickItem *text : std::as_const(m_texts))
        m_textColorProperty.write(text, m_textColor);
    Q_EMIT textColorChanged();
}

void TableRowItem::setStripeColor(const QColor &color)
{
    if (color == m_stripeColor)
        return;
    m_stripeColor = color;
    update();
    Q_EMIT stripeColorChanged();
}

void TableRowItem::setLineColor(const QColor &color)
{
    if (color == m_lineColor)
        return;
    m_lineColor = color;
    update();
    Q_EMIT lineColorChanged();
}

void TableRowItem::componentComplete()
{
    QQuickItem::componentComplete();
    build();
    placeTexts();
}

void TableRowItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        if (newGeometry.height() != oldGeometry.height()) {
            for (QQuickItem *text : std::as_const(m_texts))
                text->setHeight(newGeometry.height());
        }
        update();
    }
}

// As many texts as columns, made with what they show so that each lays out once: a row waiting
// for its first cells makes none yet.
void TableRowItem::build()
{
    if (!isComponentComplete() || !m_cell || (m_texts.isEmpty() && m_cells.isEmpty()))
        return;
    const qsizetype columns = std::max<qsizetype>(0, m_edges.size() - 1);
    while (m_texts.size() > columns)
        delete m_texts.takeLast();
    // A row made in C++ has no context of its own: its cells are made in their component's.
    QQmlContext *context = qmlContext(this) ? qmlContext(this) : m_cell->creationContext();
    while (m_texts.size() < columns) {
        QObject *made = m_cell->beginCreate(context);
        auto *text = qobject_cast<QQuickItem *>(made);
        if (!text) {
            qWarning("A table cell is not an item: %s", qPrintable(m_cell->errorString()));
            delete made;
            return;
        }
        QQmlEngine::setObjectOwnership(text, QQmlEngine::CppOwnership);
        text->setParent(this);
        text->setParentItem(this);
        if (!m_text.isValid()) {
            const QMetaObject *meta = text->metaObject();
            m_text = meta->property(meta->indexOfProperty("text"));
            m_textFont = meta->property(meta->indexOfProperty("font"));
            m_textColorProperty = meta->property(meta->indexOfProperty("color"));
            m_contentWidth = meta->property(meta->indexOfProperty("contentWidth"));
            m_contentWidthChanged = m_contentWidth.notifySignal();
        }
        const qsizetype column = m_texts.size();
        m_texts.append(text);
        m_textFont.write(text, m_font);
        m_textColorProperty.write(text, m_textColor);
        setTextOf(text, m_cells.value(column));
        text->setHeight(height());
        m_cell->completeCreate();
        if (m_contentWidthChanged.isValid()) {
            static const QMetaMethod report
                = staticMetaObject.method(staticMetaObject.indexOfSlot("reportWidth()"));
            connect(text, m_contentWidthChanged, this, report);
        }
        if (const qreal width = m_contentWidth.read(text).toReal(); width > 0)
            Q_EMIT cellLaidOut(int(column), width);
    }
}

void TableRowItem::placeTexts()
{
    for (qsizetype column = 0; column < m_texts.size(); ++column) {
        QQuickItem *text = m_texts[column];
        text->setX(m_edges[column]);
        text->setWidth(m_edges[column + 1] - m_edges[column]);
    }
}

void TableRowItem::setTextOf(QQuickItem *text, const QString &value) const
{
    if (m_text.read(text).toString() != value)
        m_text.write(text, value);
}

void TableRowItem::reportWidth()
{
    const auto column = m_texts.indexOf(qobject_cast<QQuickItem *>(sender()));
    if (column >= 0)
        Q_EMIT cellLaidOut(int(column), m_contentWidth.read(m_texts[column]).toReal());
}

QSGNode *TableRowItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    QSGNode *node = old;
    if (!node) {
        node = new QSGNode;
        node->appendChildNode(window()->createRectangleNode());
        node->appendChildNode(window()->createRectangleNode());
    }
    auto *stripe = static_cast<QSGRectangleNode *>(node->firstChild());
    auto *line = static_cast<QSGRectangleNode *>(node->lastChild());
    // A transparent colour draws nothing: an empty rectangle is not drawn at all.
    stripe->setRect(m_stripeColor.alpha() > 0 ? QRectF(0, 0, width(), height()) : QRectF());
    stripe->setColor(m_stripeColor);
    line->setRect(m_lineColor.alpha() > 0 ? QRectF(0, -1, width(), 1) : QRectF());
    line->setColor(m_lineColor);
    return node;
}

} // namespace kestrune
