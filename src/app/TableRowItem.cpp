#include "app/TableRowItem.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSGRectangleNode>

namespace kestrune {

TableRowItem::TableRowItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void TableRowItem::setLook(int row, const TableRowLook &look)
{
    m_row = row;
    if (look.cell != m_look.cell) {
        qDeleteAll(m_texts);
        m_texts.clear();
        m_text = {}; // another component's texts may be of another type
    }
    const bool newEdges = look.edges != m_look.edges || m_texts.isEmpty();
    const bool newFont = look.font != m_look.font;
    const bool newColour = look.text != m_look.text;
    m_look = look;
    for (QQuickItem *text : std::as_const(m_texts)) {
        if (newFont)
            m_textFont.write(text, m_look.font);
        if (newColour)
            m_textColor.write(text, m_look.text);
    }
    if (newEdges) {
        build();
        placeTexts();
    }
    const QColor stripe = row % 2 == 1 ? look.stripe : QColor(Qt::transparent);
    const QColor line = row > 0 ? look.line : QColor(Qt::transparent);
    if (stripe != m_stripe || line != m_line) {
        m_stripe = stripe;
        m_line = line;
        update();
    }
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
    QQmlComponent *cell = m_look.cell;
    if (!cell || (m_texts.isEmpty() && m_cells.isEmpty()))
        return;
    const qsizetype columns = std::max<qsizetype>(0, m_look.edges.size() - 1);
    while (m_texts.size() > columns)
        delete m_texts.takeLast();
    // A row made in C++ has no context of its own: its cells are made in their component's,
    // which is gone while the table is on its way out.
    QQmlContext *context = cell->creationContext();
    if (!context || !context->isValid())
        return;
    // A screen reader meets the table as rows of cells, each cell named with its text.
    if (m_texts.isEmpty())
        QQmlProperty(this, QStringLiteral("Accessible.role"), context).write(int(QAccessible::Row));
    while (m_texts.size() < columns) {
        QObject *made = cell->beginCreate(context);
        auto *text = qobject_cast<QQuickItem *>(made);
        if (!text) {
            qWarning("A table cell is not an item: %s", qPrintable(cell->errorString()));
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
            m_textColor = meta->property(meta->indexOfProperty("color"));
            m_contentWidth = meta->property(meta->indexOfProperty("contentWidth"));
            m_contentWidthChanged = m_contentWidth.notifySignal();
        }
        const qsizetype column = m_texts.size();
        m_texts.append(text);
        m_textFont.write(text, m_look.font);
        m_textColor.write(text, m_look.text);
        setTextOf(text, m_cells.value(column));
        text->setHeight(height());
        cell->completeCreate();
        // Made before it had a parent, the text was announced to a screen reader with no place
        // in the tree: the reader's copy of it never learnt of the cell. Announced again here,
        // as Qt announces every accessible item it makes.
        QAccessibleEvent announced(text, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&announced);
        if (m_contentWidthChanged.isValid()) {
            static const QMetaMethod report = staticMetaObject.method(staticMetaObject.indexOfSlot("reportWidth()"));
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
        text->setX(m_look.edges[column]);
        text->setWidth(m_look.edges[column + 1] - m_look.edges[column]);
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
    stripe->setRect(m_stripe.alpha() > 0 ? QRectF(0, 0, width(), height()) : QRectF());
    stripe->setColor(m_stripe);
    line->setRect(m_line.alpha() > 0 ? QRectF(0, -1, width(), 1) : QRectF());
    line->setColor(m_line);
    return node;
}

} // namespace kestrune
