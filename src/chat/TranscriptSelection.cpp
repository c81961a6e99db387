/*
 * Keeps one selection inside one message and reads it out as a range per block, plain text or
 * HTML. The anchor and the focus each carry a block, a position and that block's text as given by
 * the caller, and the focus may lie before the anchor, so readers first put the two in order.
 * Blocks taken whole are asked of the TranscriptModel, while partly selected ones are cut from the
 * text the ends carry.
 */
#include "chat/TranscriptSelection.h"

#include "chat/ChatViewModel.h"
#include "chat/TranscriptModel.h"
#include "text/MarkdownHtml.h"

#include <QStringList>

namespace kestrune {

TranscriptSelection::TranscriptSelection(QObject *parent)
    : QObject(parent)
{
}

bool TranscriptSelection::isEmpty() const
{
    // Two ends at the same place count as empty although the message is still set, so extend can
    // grow a selection from a bare anchor.
    return m_messageId.isEmpty() || (m_anchor.block == m_focus.block && m_anchor.position == m_focus.position);
}

bool TranscriptSelection::before(const End &a, const End &b)
{
    // Strict, so equal ends are not before each other and callers testing `!before(focus, anchor)`
    // treat them as running forward.
    return a.block != b.block ? a.block < b.block : a.position < b.position;
}

void TranscriptSelection::set(const QString &messageId, const End &anchor, const End &focus)
{
    if (m_messageId == messageId && m_anchor == anchor && m_focus == focus)
        return;
    m_messageId = messageId;
    m_anchor = anchor;
    m_focus = focus;
    Q_EMIT changed();
}

void TranscriptSelection::select(const QString &messageId, int anchorBlock, int anchorPosition,
    const QString &anchorText, int focusBlock, int focusPosition, const QString &focusText)
{
    if (messageId.isEmpty() || anchorBlock < 0 || focusBlock < 0) {
        clear();
        return;
    }
    set(messageId, End {anchorBlock, std::max(0, anchorPosition), anchorText},
        End {focusBlock, std::max(0, focusPosition), focusText});
}

void TranscriptSelection::extend(int focusBlock, int focusPosition, const QString &focusText)
{
    if (m_messageId.isEmpty() || focusBlock < 0)
        return;
    set(m_messageId, m_anchor, End {focusBlock, std::max(0, focusPosition), focusText});
}

// The ends carry no text here. As endOfBlock lies past any length, the text readers find the last
// block reached to its end and take it whole.
void TranscriptSelection::selectAll(const QString &messageId, int blockCount)
{
    if (messageId.isEmpty() || blockCount <= 0) {
        clear();
        return;
    }
    set(messageId, End {0, 0, {}}, End {blockCount - 1, endOfBlock, {}});
}

void TranscriptSelection::clear()
{
    set({}, {}, {});
}

void TranscriptSelection::rename(const QString &from, const QString &to)
{
    // Only the id changes: blocks and positions carry over as they are, so they keep their meaning
    // only if the new message has the same blocks.
    if (m_messageId.isEmpty() || m_messageId != from || from == to)
        return;
    m_messageId = to;
    Q_EMIT changed();
}

QPoint TranscriptSelection::rangeIn(const QString &messageId, int block) const
{
    if (isEmpty() || messageId != m_messageId)
        return {-1, -1};
    const bool forward = !before(m_focus, m_anchor);
    const End &start = forward ? m_anchor : m_focus;
    const End &finish = forward ? m_focus : m_anchor;
    if (block < start.block || block > finish.block)
        return {-1, -1};
    const int first = block == start.block ? start.position : 0;
    const int last = block == finish.block ? finish.position : endOfBlock;
    // The anchor's side comes first, so a backward selection gives its larger position first. With
    // the anchor at block 3, position 5, and the focus at block 1, position 8, block 1 gives
    // (endOfBlock, 8), block 2 (endOfBlock, 0) and block 3 (5, 0).
    return forward ? QPoint(first, last) : QPoint(last, first);
}

QString TranscriptSelection::text(QObject *listed) const
{
    auto *model = qobject_cast<TranscriptModel *>(listed);
    return text([&](int block) { return model ? model->blockPlainText(m_messageId, block) : QString(); });
}

QString TranscriptSelection::html(QObject *listed) const
{
    auto *model = qobject_cast<TranscriptModel *>(listed);
    if (isEmpty() || !model)
        return {};
    const bool forward = !before(m_focus, m_anchor);
    const End &start = forward ? m_anchor : m_focus;
    const End &finish = forward ? m_focus : m_anchor;
    QString out;
    // A block covered from start to end keeps its formatting. For any other, text() gets two ends
    // in that same block and so cuts from the shown text: starting at position 4 of "one two"
    // gives "two".
    for (int block = start.block; block <= finish.block; ++block) {
        const bool fromStart = block != start.block || start.position == 0;
        const End &last = finish;
        const bool toEnd = block != finish.block || last.position >= last.text.size();
        if (fromStart && toEnd) {
            out += MarkdownHtml::block(model->answerBlock(m_messageId, block));
            continue;
        }
        // Only part of the block: its text as the reader selected it.
        const QString part = text([&](int b) { return model->blockPlainText(m_messageId, b); },
            End {block, block == start.block ? start.position : 0, block == start.block ? start.text : last.text},
            End {block, block == finish.block ? finish.position : endOfBlock,
                block == finish.block ? finish.text : start.text});
        out += QStringLiteral("<p>") + MarkdownHtml::plainPart(part) + QStringLiteral("</p>");
    }
    return out;
}

QString TranscriptSelection::text(const std::function<QString(int block)> &whole) const
{
    if (isEmpty())
        return {};
    const bool forward = !before(m_focus, m_anchor);
    return text(whole, forward ? m_anchor : m_focus, forward ? m_focus : m_anchor);
}

QString TranscriptSelection::text(
    const std::function<QString(int block)> &whole, const End &start, const End &finish) const
{
    if (start.block == finish.block) {
        const QString &shown = finish.text;
        // Fully covered, the block is asked for whole, which brings any bullet or number that the
        // shown text lacks.
        if (start.position == 0 && finish.position >= shown.size())
            return whole(start.block);
        // The end is first cut to the text's length, as it may be endOfBlock.
        return shown.mid(start.position, std::min<qsizetype>(finish.position, shown.size()) - start.position);
    }
    QStringList lines;
    // The first block from the anchor on: whole when taken from its start.
    if (start.position == 0)
        lines.append(whole(start.block));
    else if (start.position < start.text.size())
        lines.append(start.text.mid(start.position));
    for (int block = start.block + 1; block < finish.block; ++block)
        lines.append(whole(block));
    // The last block up to the focus, with the bullet or number that stands before its text.
    if (finish.position >= finish.text.size() && finish.position > 0) {
        lines.append(whole(finish.block));
    } else if (finish.position > 0) {
        // If the whole block reads "2. Boil water" and the shown text is "Boil water", the lead is
        // "2. " and a focus at 4 gives "2. Boil". When the block does not end with the shown text,
        // no lead is added. A focus at 0 adds nothing from this block.
        const QString read = whole(finish.block);
        const QString lead = read.endsWith(finish.text) ? read.left(read.size() - finish.text.size()) : QString();
        lines.append(lead + finish.text.left(finish.position));
    }
    // Blocks that read as nothing would otherwise leave blank lines in the joined text.
    lines.removeAll(QString());
    return lines.join(u'\n');
}

} // namespace kestrune
