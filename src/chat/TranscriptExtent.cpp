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
        // The reply's rows come and go at the list's start while it streams: only the total
        // changes, and the stored rows are not measured again for them.
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int, int last) {
            if (!m_model || !m_model->isReplyRow(last))
                m_measured = false;
            Q_EMIT changed();
        });
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int, int last) {
            if (!m_model || !m_model->isReplyRow(last))
                m_measured = false;
        });
        connect(model, &QAbstractItemModel::rowsRemoved, this, &TranscriptExtent::changed);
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

int TranscriptExtent::replyRows() const
{
    int rows = 0;
    while (m_model && m_model->isReplyRow(rows))
        ++rows;
    return rows;
}

void TranscriptExtent::measure() const
{
    if (m_measured)
        return;
    m_measured = true;
    const int count = m_model ? m_model->rowCount() : 0;
    const int stored = count - replyRows();
    m_storedHeights.resize(stored);
    m_storedAbove.resize(stored);
    // The list runs from the newest row at the bottom: what is above a row is what is older.
    m_storedTotal = 0;
    for (int oldest = 0; oldest < stored; ++oldest) {
        const int row = count - 1 - oldest;
        double height = 0;
        if (const MarkdownBlock *block = m_model->storedBlock(row))
            height = blockHeight(*block);
        else
            height = messageHeight(m_model->data(m_model->index(row), ChatRowModel::FullTextRole).toString());
        m_storedHeights[oldest] = height;
        m_storedAbove[oldest] = m_storedTotal;
        m_storedTotal += height;
    }
}

double TranscriptExtent::total() const
{
    measure();
    return m_storedTotal + replyRows() * kShortRow;
}

double TranscriptExtent::above(int row) const
{
    measure();
    const int count = m_model ? m_model->rowCount() : 0;
    if (row < 0 || row >= count)
        return 0;
    const int replies = replyRows();
    if (row < replies)
        return m_storedTotal + (replies - 1 - row) * kShortRow;
    const int oldest = count - 1 - row;
    return oldest < m_storedAbove.size() ? m_storedAbove[oldest] : 0;
}

double TranscriptExtent::height(int row) const
{
    measure();
    const int count = m_model ? m_model->rowCount() : 0;
    if (row < 0 || row >= count)
        return 0;
    if (row < replyRows())
        return kShortRow;
    const int oldest = count - 1 - row;
    return oldest < m_storedHeights.size() ? m_storedHeights[oldest] : 0;
}

int TranscriptExtent::rowAt(double distance) const
{
    measure();
    const int count = m_model ? m_model->rowCount() : 0;
    if (count <= 0)
        return -1;
    const int replies = replyRows();
    if (replies > 0 && (distance >= m_storedTotal || m_storedAbove.isEmpty())) {
        const int past = distance < m_storedTotal ? 0 : int((distance - m_storedTotal) / kShortRow);
        return std::max(0, replies - 1 - past);
    }
    // The newest stored row whose top is not below `distance`; the oldest above the top.
    const auto after = std::upper_bound(m_storedAbove.cbegin(), m_storedAbove.cend(), distance);
    const int oldest = std::max(0, int(after - m_storedAbove.cbegin()) - 1);
    return count - 1 - oldest;
}

} // namespace kestrune
