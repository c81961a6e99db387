#include "chat/TranscriptExtent.h"

#include "app/ChatRowModel.h"
#include "chat/TranscriptModel.h"
#include "text/MarkdownBlock.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {
// A usual window's text: characters on a wrapped line, and the heights the rows draw.
constexpr double kCharsPerLine = 90;
constexpr double kLine = 20;
constexpr double kCodeLine = 17;
constexpr double kTableRow = 26;
constexpr double kShortRow = 60; // a row whose text is not known here: the reply's typing dots

// Lines of `text` once wrapped, without splitting it.
double wrappedLines(const QString &text)
{
    double lines = 0;
    qsizetype lineLength = 0;
    const auto endLine = [&] { lines += std::max(1.0, std::ceil(double(lineLength) / kCharsPerLine)); };
    for (const QChar c : text) {
        if (c == u'\n') {
            endLine();
            lineLength = 0;
        } else {
            ++lineLength;
        }
    }
    endLine();
    return lines;
}

// A block's rough height; a row of the conversation that is no answer's block by its text.
double blockHeight(const MarkdownBlock &block)
{
    using Kind = MarkdownBlock::Kind;
    switch (block.kind) {
    case Kind::CodeBlock:
        return (block.text.count(u'\n') + 1) * kCodeLine + 40;
    case Kind::Table:
        return (block.rows.size() + 1) * kTableRow + 16;
    case Kind::Image:
        return 200;
    case Kind::Rule:
        return 13;
    case Kind::H1:
    case Kind::H2:
    case Kind::H3:
        return wrappedLines(block.text) * 30 + 6;
    default:
        return wrappedLines(block.text) * kLine + 6;
    }
}

double messageHeight(const QString &text)
{
    return wrappedLines(text) * kLine + 40;
}
} // namespace

TranscriptExtent::TranscriptExtent(QObject *parent)
    : QObject(parent)
{
}

void TranscriptExtent::setModel(TranscriptModel *model)
{
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(model, signal, this, &TranscriptExtent::invalidate);
        connect(model, &QAbstractItemModel::modelReset, this, &TranscriptExtent::invalidate);
        connect(model, &QAbstractItemModel::layoutChanged, this, &TranscriptExtent::invalidate);
        // The reply's rows take a fixed height here: their growth, per delta, changes nothing.
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
            if (!m_model || !m_model->isReplyRow(from.row()) || !m_model->isReplyRow(to.row()))
                invalidate();
        });
    }
    invalidate();
    Q_EMIT modelChanged();
}

void TranscriptExtent::invalidate()
{
    m_measured = false;
    Q_EMIT changed();
}

void TranscriptExtent::measure() const
{
    if (m_measured)
        return;
    m_measured = true;
    const int count = m_model ? m_model->rowCount() : 0;
    m_heights.resize(count);
    m_above.resize(count);
    for (int row = 0; row < count; ++row) {
        if (const MarkdownBlock *block = m_model->storedBlock(row))
            m_heights[row] = blockHeight(*block);
        else if (m_model->isReplyRow(row))
            m_heights[row] = kShortRow;
        else
            m_heights[row] = messageHeight(m_model->data(m_model->index(row), ChatRowModel::FullTextRole).toString());
    }
    // The list runs from the newest row at the bottom: what is above a row is what is older.
    double sum = 0;
    for (int row = count - 1; row >= 0; --row) {
        m_above[row] = sum;
        sum += m_heights[row];
    }
}

double TranscriptExtent::total() const
{
    measure();
    return m_above.isEmpty() ? 0 : m_above.first() + m_heights.first();
}

double TranscriptExtent::above(int row) const
{
    measure();
    return row >= 0 && row < m_above.size() ? m_above[row] : 0;
}

double TranscriptExtent::height(int row) const
{
    measure();
    return row >= 0 && row < m_heights.size() ? m_heights[row] : 0;
}

int TranscriptExtent::rowAt(double distance) const
{
    measure();
    if (m_above.isEmpty())
        return -1;
    // `m_above` falls as the row grows: the row sought is the first whose top is not below it.
    const auto it
        = std::partition_point(m_above.cbegin(), m_above.cend(), [distance](double top) { return top > distance; });
    return it == m_above.cend() ? int(m_above.size()) - 1 : int(it - m_above.cbegin());
}

} // namespace kestrune
