/*
 * Presents a conversation as a flat list, newest row first, with an answer split into one row per
 * block. The rows at the start belong to the reply being streamed, read from m_stream, or are its
 * typing dots; the stored messages follow, read from m_rows and from the blocks cached in
 * m_stored. Signals from m_rows, m_stream and the run controller are turned into this model's own
 * inserts, removals and changes. The counts behind rowCount change between the matching begin and
 * end calls, except in takeOverReply, where rows pass from the reply to the stored part and the
 * sum stays the same.
 */
#include "chat/TranscriptModel.h"

#include "app/ChatRowModel.h"
#include "chat/ChatViewModel.h"
#include "text/InlineMarkdown.h"
#include "text/MarkdownBlocks.h"
#include "text/TableRows.h"

#include <QUuid>
#include <algorithm>

namespace kestrune {

namespace {
// Stands in for a message id on the reply's rows; listRow and answerBlock accept it in place of a
// stored message's UUID.
const QString kStreaming = QStringLiteral("streaming");
} // namespace

TranscriptModel::TranscriptModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_stored(std::make_unique<StoredAnswerBlocks>())
    , m_pacer([this] { return takeShownText(); })
{
    // The row count has no signal of its own in Qt's model class, so the three ways it can change
    // here are forwarded to countChanged.
    connect(this, &QAbstractItemModel::rowsInserted, this, &TranscriptModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &TranscriptModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &TranscriptModel::countChanged);
    // The reply's document announces its changes at its end; they are the list's first rows.
    connect(&m_stream, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { streamInserted(first, last); });
    connect(&m_stream, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int first, int last) { streamRemoved(first, last); });
    connect(&m_stream, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
            streamChanged(from.row(), to.row(), roles);
        });
    connect(&m_stream, &QAbstractItemModel::modelReset, this, &TranscriptModel::streamReset);
}

void TranscriptModel::setViewModel(ChatViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    // The reset stays open until both sources are read and connected, so views don't ask for rows
    // while the counts are half set.
    beginResetModel();
    if (m_viewModel)
        disconnect(m_viewModel->runs(), nullptr, this, nullptr);
    if (m_rows)
        disconnect(m_rows, nullptr, this, nullptr);
    m_viewModel = viewModel;
    m_rows = viewModel ? viewModel->rows() : nullptr;
    // The document follows the reply whether or not it is listed yet.
    m_transient = false;
    m_streamRows = 0;
    m_thinkingShown = false;
    m_pacer.restart();
    // m_transient is false here, so the stream handlers ignore what setText sets off; otherwise
    // they would begin inserts inside the open reset.
    m_stream.setText(viewModel ? viewModel->runs()->streamingTextShown() : QString());
    if (viewModel && viewModel->runs()->isStreaming()) {
        m_transient = true;
        m_streamRows = m_stream.rowCount();
        // A reply that has started but has no block yet is listed as one row of typing dots.
        m_thinkingShown = m_streamRows == 0;
    }
    QList<StoredAnswerBlocks::Entry> entries;
    for (int row = 0; m_rows && row < m_rows->count(); ++row)
        entries.append(StoredAnswerBlocks::entryFor(m_rows->at(row)));
    m_stored->reset(std::move(entries));
    if (m_rows) {
        // Acted on once the source has changed: until this model's own begin the rows it
        // lists are the cached ones, and nothing reads them in between.
        connect(m_rows, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { sourceInserted(first, last); });
        connect(m_rows, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { sourceRemoved(first, last); });
        connect(m_rows, &QAbstractItemModel::modelReset, this, &TranscriptModel::sourceReset);
        connect(m_rows, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) { sourceChanged(from.row(), to.row()); });
    }
    if (m_viewModel) {
        ChatRunController *runs = m_viewModel->runs();
        connect(runs, &ChatRunController::isStreamingChanged, this, &TranscriptModel::followStreaming);
        connect(runs, &ChatRunController::streamingTextAppended, &m_pacer, &ReplyPacer::arrived);
        // Clearing the document reaches the list through streamReset, which swaps the reply's rows
        // for the typing dots.
        connect(runs, &ChatRunController::streamingTextReset, this, [this] { m_stream.clear(); });
    }
    endResetModel();
    Q_EMIT viewModelChanged();
}

int TranscriptModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : transientCount() + storedCount();
}

// The list row of a message's last block, which is its lowest row number. Stored places count from
// the oldest message, so the order is turned round. With two reply rows and stored messages of 1,
// 3 and 1 places, message 1 starts at 2 + 5 - 4 = 3 and fills rows 3 to 5.
int TranscriptModel::firstListRow(int row) const
{
    return transientCount() + storedCount() - m_stored->firstPlace(row + 1);
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    // Reply rows come first, so the row number alone decides which side answers.
    return index.row() < transientCount() ? replyData(index.row(), role) : storedData(index.row(), role);
}

QVariant TranscriptModel::replyData(int row, int role) const
{
    // Row 0 is the newest block: with three blocks, row 0 is block 2 and row 2 is block 0.
    const int block = m_streamRows - 1 - row; // -1 for the typing dots
    switch (role) {
    case ChatRowModel::IdRole:
        return kStreaming;
    case ChatRowModel::KindRole:
        return m_thinkingShown ? QStringLiteral("thinking") : kStreaming;
    case ChatRowModel::RoleRole:
        return QStringLiteral("assistant");
    case ChatRowModel::IsStreamingRole:
        return true;
    case ChatRowModel::IsErrorRole:
    case ChatRowModel::IsDoneRole:
        return false;
    case ChatRowModel::ResultRole:
        return {};
    case BlockIndexRole:
        return block;
    case BlockCountRole:
        return m_streamRows;
    case Qt::DisplayRole:
        // Names the row apart from every other, so that a row listed in the wrong place reads
        // differently from the one expected there.
        return block < 0 ? QStringLiteral("thinking")
                         : QStringLiteral("streaming#%1: %2").arg(block).arg(m_stream.plainTextAt(block));
    case RichTextRole:
        return block < 0 ? QVariant() : QVariant(m_stream.richTextAt(block));
    case PlainTextRole:
        return block < 0 ? QString() : m_stream.plainTextAt(block);
    default:
        break;
    }
    // The order of these two tests matters: standard Qt roles not handled above get an invalid
    // value, while the roles below BlockKindRole, shared with ChatRowModel, get an empty text.
    if (role < Qt::UserRole)
        return {};
    if (role < BlockKindRole)
        return QString(); // the reply's own text is in its blocks
    if (block < 0)
        return role == BlockKindRole ? QVariant(QString()) : QVariant();
    if (role == TableRowsRole) {
        // The open table's rows grow in place in the view, row by row.
        if (TableRows *rows = m_stream.tableRowsAt(block))
            return QVariant::fromValue(static_cast<QObject *>(rows));
    }
    // Read through the document's own role, without first taking a MarkdownBlock as the remaining
    // roles do.
    if (role == BlockTextRole)
        return m_stream.data(m_stream.index(block), MarkdownDocument::TextRole);
    const MarkdownBlock shown = m_stream.block(block);
    return blockData(&shown, role);
}

QVariant TranscriptModel::storedData(int listRow, int role) const
{
    // The place is split into a message and a block within it; message-wide roles then give the
    // same value on the rows of one answer.
    const auto [row, block] = sourceOf(listRow);
    const StoredAnswerBlocks::Entry &entry = m_stored->entry(row);
    switch (role) {
    case BlockIndexRole:
        return block;
    case BlockCountRole:
        return entry.places();
    case Qt::DisplayRole: {
        const QString id = m_rows->data(m_rows->index(row), ChatRowModel::IdRole).toString();
        return entry.answer ? QStringLiteral("%1#%2: %3").arg(id).arg(block).arg(m_stored->plainText(row, block))
                            : QStringLiteral("%1: %2").arg(id, m_rows->data(m_rows->index(row), role).toString());
    }
    default:
        break;
    }
    // Must come after the switch, since DisplayRole is also below BlockKindRole and needs the
    // block's own text there.
    if (role < BlockKindRole)
        return m_rows->data(m_rows->index(row), role);
    // A message that is no answer has no blocks: the two text roles read as empty strings and the
    // rest as invalid values.
    if (!entry.answer)
        return role == BlockKindRole || role == PlainTextRole ? QVariant(QString()) : QVariant();
    if (role == RichTextRole)
        return m_stored->richText(row, block);
    if (role == PlainTextRole)
        return m_stored->plainText(row, block);
    if (role == TableRowsRole) {
        TableRows *rows = m_stored->table(row, block);
        return rows ? QVariant::fromValue(static_cast<QObject *>(rows)) : QVariant();
    }
    // A place without a block behind it reads from this empty one. It is static because blockData
    // takes a pointer.
    static const MarkdownBlock empty;
    return blockData(block < entry.blocks.size() ? &entry.blocks[block] : &empty, role);
}

QVariant TranscriptModel::blockData(const MarkdownBlock *block, int role) const
{
    switch (role) {
    case BlockKindRole:
        return MarkdownDocument::kindName(block->kind);
    case BlockTextRole:
        return block->text;
    case RichTextRole:
        return InlineMarkdown::richText(block->text);
    case NumberRole:
        return block->number;
    case IndentRole:
        return block->indent;
    case HeadersRole:
        return block->headers;
    case AltRole:
        return block->alt;
    case UrlRole:
        return block->url;
    case PlainTextRole:
        return MarkdownBlocks::plainText(QList<MarkdownBlock> {*block});
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    // Starts from ChatRowModel's names, so a delegate can use the message roles and the block
    // roles together.
    QHash<int, QByteArray> names = ChatRowModel::names();
    names.insert({
        {BlockKindRole, "blockKind"},
        {BlockTextRole, "blockText"},
        {RichTextRole, "richText"},
        {NumberRole, "number"},
        {IndentRole, "indent"},
        {HeadersRole, "headers"},
        {TableRowsRole, "tableRows"},
        {AltRole, "alt"},
        {UrlRole, "url"},
        {BlockIndexRole, "blockIndex"},
        {BlockCountRole, "blockCount"},
        {PlainTextRole, "plainText"},
    });
    return names;
}

// Turns the streaming rows into the stored answer without inserting or removing a row. It returns
// false when the two don't match, and sourceInserted then lists the message as an ordinary insert.
// With 3 reply rows over 5 stored ones the count is 8 before and 0 + 8 after.
bool TranscriptModel::takeOverReply(int row)
{
    // The stored reply shows the blocks the streaming rows show: its rows take their places,
    // and its tables the models the views already built their cells from.
    if (!m_transient || row != m_stored->rows())
        return false;
    // Deltas still waiting for their frame are the stored reply's last words.
    m_pacer.takeNow();
    // Checked after takeNow, which can add text and so change both values.
    if (m_thinkingShown || m_streamRows == 0)
        return false;
    StoredAnswerBlocks::Entry entry = StoredAnswerBlocks::entryFor(m_rows->at(row));
    // Both the number of rows and the text must agree, or views would keep rows whose blocks
    // differ from what they were built for.
    if (!entry.answer || entry.places() != m_streamRows || m_rows->at(row).kind.text != m_stream.text())
        return false;
    for (int block = 0; block < entry.blocks.size(); ++block) {
        // Tables are moved before the document is cleared below, so the models that the views hold
        // live on with the stored entry.
        if (TableRows *rows = m_stream.takeTableRows(block))
            m_stored->keepTable(entry, block, rows);
    }
    const int rows = m_streamRows;
    m_stored->insert(row, {std::move(entry)});
    m_streamRows = 0;
    // Set before the clear, so that streamReset sees no listed reply and leaves the rows alone.
    m_transient = false;
    m_stream.clear();
    Q_EMIT dataChanged(index(0), index(rows - 1));
    // Should the run stream on, what comes next starts a new reply, from the next turn of the
    // event loop: a run that ends now (most do) never shows the typing dots for a moment, which
    // would move every row of the list and make the view build them again.
    QMetaObject::invokeMethod(this, &TranscriptModel::followStreaming, Qt::QueuedConnection);
    return true;
}

void TranscriptModel::sourceInserted(int first, int last)
{
    if (first == last && takeOverReply(first)) {
        Q_EMIT replyStored(m_rows->at(first).id.toString());
        return;
    }
    QList<StoredAnswerBlocks::Entry> added;
    int rows = 0;
    QString stored;
    for (int row = first; row <= last; ++row) {
        added.append(StoredAnswerBlocks::entryFor(m_rows->at(row)));
        rows += added.last().places();
        // The reply kept as a row: its text is the one the streaming rows show.
        const DisplayMessage &message = m_rows->at(row);
        if (m_streamRows > 0 && added.last().answer && message.kind.text == m_stream.text())
            stored = message.id.toString();
    }
    // Worked out before m_stored changes. A message added at the end gets the row right after the
    // reply's rows; one put in front of the oldest goes to the list's end.
    const int at = transientCount() + storedCount() - m_stored->firstPlace(first);
    beginInsertRows({}, at, at + rows - 1);
    m_stored->insert(first, std::move(added));
    endInsertRows();
    // Sent after the insert is closed, so a receiver can already look up the new id in this model.
    if (!stored.isEmpty())
        Q_EMIT replyStored(stored);
}

// Gives the message and block behind a list row. The message is -1 for the reply, and the block is
// then -1 for the typing dots. The row must be in range. With no reply and messages of 1, 3 and 1
// places, row 1 is place 5 - 1 - 1 = 3, which is block 2 of message 1.
std::pair<int, int> TranscriptModel::sourceOf(int row) const
{
    if (row < transientCount())
        return {-1, m_streamRows - 1 - row};
    return m_stored->at(storedCount() - 1 - (row - transientCount()));
}

// Rows that navigation may land on: blocks of the reply or of a stored answer, and plan messages.
// The typing dots are not one.
bool TranscriptModel::isStop(int row) const
{
    if (row < 0 || row >= rowCount())
        return false;
    const auto [source, block] = sourceOf(row);
    if (source < 0)
        return block >= 0;
    return m_stored->entry(source).answer || m_rows->at(source).kind.type == DisplayMessageKind::Type::Plan;
}

// The reverse of sourceOf, with -1 for an unknown message or a block out of range. Later blocks
// have lower rows: in an answer of three places starting at row 3, block 0 is at row 5.
int TranscriptModel::listRow(const QString &messageId, int block) const
{
    if (block < 0)
        return -1;
    if (messageId == kStreaming)
        return block < m_streamRows ? m_streamRows - 1 - block : -1;
    const int source = m_rows ? m_rows->indexOf(QUuid::fromString(messageId)) : -1;
    if (source < 0 || block >= m_stored->entry(source).places())
        return -1;
    return firstListRow(source) + m_stored->entry(source).places() - 1 - block;
}

MarkdownBlock TranscriptModel::answerBlock(const QString &messageId, int block) const
{
    // Also covers a missing source model, which lets the stored branch below use m_rows and the
    // index without checking again.
    if (listRow(messageId, block) < 0)
        return {};
    if (messageId == kStreaming)
        return m_stream.block(block);
    const int source = m_rows->indexOf(QUuid::fromString(messageId));
    const StoredAnswerBlocks::Entry &entry = m_stored->entry(source);
    return block < entry.blocks.size() ? entry.blocks[block] : MarkdownBlock();
}

// The pointer leads into the cached entry, so it must not be kept across a change of the stored
// messages. Reply rows and messages that are no answers give null.
const MarkdownBlock *TranscriptModel::storedBlock(int row) const
{
    if (row < transientCount() || row >= rowCount())
        return nullptr;
    const auto [source, block] = sourceOf(row);
    const StoredAnswerBlocks::Entry &entry = m_stored->entry(source);
    return entry.answer && block < entry.blocks.size() ? &entry.blocks[block] : nullptr;
}

int TranscriptModel::answerTop(int row) const
{
    const int bottom = answerBottom(row);
    if (bottom < 0)
        return -1;
    const int source = sourceOf(row).first;
    // The top of an answer is its first block and has the highest row number: a bottom at row 3
    // with three places gives row 5.
    return bottom + (source < 0 ? m_streamRows : m_stored->entry(source).places()) - 1;
}

int TranscriptModel::answerBottom(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    const auto [source, block] = sourceOf(row);
    if (source < 0)
        return block >= 0 ? 0 : -1;
    return m_stored->entry(source).answer ? firstListRow(source) : -1;
}

// Finds the top row of the next message to stop at. Down means towards newer messages, hence lower
// row numbers, with the reply as the last stop; up from the reply starts at the newest stored
// message. Gives -1 when nothing is left that way.
int TranscriptModel::nextStop(int row, bool down) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    // Stops are looked for message by message: a long answer is passed in one step.
    const int source = sourceOf(row).first;
    const int count = m_stored->rows();
    auto stopOf = [this](int s) {
        const int top = firstListRow(s) + m_stored->entry(s).places() - 1;
        return isStop(top) ? top : -1;
    };
    if (down) {
        // The reply is the newest entry, so nothing lies below it.
        if (source < 0)
            return -1;
        for (int s = source + 1; s < count; ++s) {
            if (const int stop = stopOf(s); stop >= 0)
                return stop;
        }
        return m_streamRows > 0 ? m_streamRows - 1 : -1;
    }
    for (int s = (source < 0 ? count : source) - 1; s >= 0; --s) {
        if (const int stop = stopOf(s); stop >= 0)
            return stop;
    }
    return -1;
}

// The first stop between two rows, looking from the older end when going down and from the newer
// end when going up. Limits outside the list are cut back, and an empty range gives -1.
int TranscriptModel::stopWithin(int low, int high, bool down) const
{
    low = std::max(low, 0);
    high = std::min(high, rowCount() - 1);
    for (int i = 0; i <= high - low; ++i) {
        const int row = down ? high - i : low + i;
        if (isStop(row))
            return row;
    }
    return -1;
}

QString TranscriptModel::blockPlainText(const QString &messageId, int block) const
{
    const int row = listRow(messageId, block);
    return row < 0 ? QString() : data(index(row), PlainTextRole).toString();
}

void TranscriptModel::sourceRemoved(int first, int last)
{
    // The source has already dropped these messages, but m_stored still holds them, so the range
    // comes from it. For messages of 1, 3 and 1 places and no reply, removing message 1 takes rows
    // 5 - 4 = 1 to 5 - 1 - 1 = 3.
    const int from = firstListRow(last);
    const int to = transientCount() + storedCount() - m_stored->firstPlace(first) - 1;
    beginRemoveRows({}, from, to);
    m_stored->remove(first, last);
    endRemoveRows();
}

void TranscriptModel::sourceReset()
{
    // Only the stored part is read again; the reply's rows and state stay as they were.
    beginResetModel();
    QList<StoredAnswerBlocks::Entry> entries;
    for (int row = 0; row < m_rows->count(); ++row)
        entries.append(StoredAnswerBlocks::entryFor(m_rows->at(row)));
    m_stored->reset(std::move(entries));
    endResetModel();
}

void TranscriptModel::sourceChanged(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        StoredAnswerBlocks::Entry entry = StoredAnswerBlocks::entryFor(m_rows->at(row));
        const int from = firstListRow(row);
        const int before = m_stored->entry(row).places();
        const int after = entry.places();
        // With the same number of blocks the rows stay and are reported as changed in full, so
        // views need not drop them.
        if (before == after) {
            m_stored->replace(row, std::move(entry));
            Q_EMIT dataChanged(index(from), index(from + after - 1));
            continue;
        }
        // A row whose number of blocks changes is listed anew.
        beginRemoveRows({}, from, from + before - 1);
        m_stored->remove(row, row);
        endRemoveRows();
        // Goes back in at the same row, because the newer messages that come before it in the list
        // were not touched.
        beginInsertRows({}, from, from + after - 1);
        m_stored->insert(row, {std::move(entry)});
        endInsertRows();
    }
}

// Brings the listed reply in line with the controller's streaming state. It does nothing when they
// agree, so the queued call from takeOverReply is harmless after the run has ended.
void TranscriptModel::followStreaming()
{
    const bool streaming = m_viewModel && m_viewModel->runs()->isStreaming();
    if (streaming == m_transient)
        return;
    m_pacer.restart();
    if (streaming) {
        // Filled while m_transient is still false, so the stream handlers stay quiet and the rows
        // are announced once, below.
        m_stream.setText(m_viewModel->runs()->streamingTextShown());
        // An empty reply still needs one row, for the typing dots.
        const int rows = std::max(1, m_stream.rowCount());
        beginInsertRows({}, 0, rows - 1);
        m_transient = true;
        m_streamRows = m_stream.rowCount();
        m_thinkingShown = m_streamRows == 0;
        endInsertRows();
    } else {
        // The count is read before the fields are cleared, as it depends on them.
        beginRemoveRows({}, 0, transientCount() - 1);
        m_transient = false;
        m_streamRows = 0;
        m_thinkingShown = false;
        endRemoveRows();
        // Cleared last, when the reply is no longer listed, so streamReset returns at once.
        m_stream.clear();
    }
}

// Moves newly arrived text into the document and tells the pacer whether there was any. Progress
// is measured by length: with 10 characters held and 14 shown, the last 4 are appended. Row
// changes follow from the document's own signals.
bool TranscriptModel::takeShownText()
{
    if (!m_viewModel)
        return false;
    // The document may already hold what came: it is given the whole text when the reply starts
    // or is set again. The reply is read, not kept: a second holder would make its next append a
    // copy.
    const qsizetype has = m_stream.text().size();
    const QString shown = m_viewModel->runs()->streamingTextShown();
    if (has >= shown.size())
        return false;
    m_stream.append(shown.mid(has));
    ++m_replyChanges;
    Q_EMIT replyGrew();
    return true;
}

void TranscriptModel::showThinking(bool shown)
{
    // The dots belong to a listed reply, and asking for the state already shown must not insert or
    // remove a second row.
    if (!m_transient || shown == m_thinkingShown)
        return;
    if (shown) {
        beginInsertRows({}, 0, 0);
        m_thinkingShown = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, 0, 0);
        m_thinkingShown = false;
        endRemoveRows();
    }
}

void TranscriptModel::streamInserted(int first, int last)
{
    if (!m_transient)
        return;
    // The dots leave in a removal of their own, before the first blocks are inserted at the same
    // place.
    showThinking(false);
    // Appended at the document's end: the newest rows, at the list's start.
    beginInsertRows({}, 0, last - first);
    m_streamRows = m_stream.rowCount();
    endInsertRows();
    // The new blocks took the first rows, so the older ones now start after them: adding two
    // blocks to two leaves rows 2 and 3 to refresh.
    blockCountChanged(last - first + 1);
}

void TranscriptModel::blockCountChanged(int from)
{
    // The reply's earlier rows now belong to an answer of more or fewer blocks: the last one
    // no longer carries the cursor, the others' bars reach the next.
    if (from < m_streamRows)
        Q_EMIT dataChanged(index(from), index(m_streamRows - 1), {BlockCountRole});
}

void TranscriptModel::streamRemoved(int first, int last)
{
    if (!m_transient)
        return;
    // The document drops blocks from its end, which are the list's first rows.
    beginRemoveRows({}, 0, last - first);
    m_streamRows = m_stream.rowCount();
    endRemoveRows();
    blockCountChanged(0);
    // Comes after the removal is closed, so that the dots are inserted into an already consistent
    // list; they appear if no block is left.
    showThinking(m_streamRows == 0);
}

void TranscriptModel::streamChanged(int first, int last, const QList<int> &roles)
{
    if (!m_transient || m_streamRows == 0)
        return;
    if (roles.isEmpty()) {
        // The order is turned round, so the document's last block gives the first row: of four
        // blocks, changes to blocks 0 and 1 are rows 2 and 3. Without named roles the whole rows
        // count as changed.
        Q_EMIT dataChanged(index(m_streamRows - 1 - last), index(m_streamRows - 1 - first));
        return;
    }
    // The block still open grew: only what grew is named, so that a view keeps the rest (a
    // table's rows grow in their own model). Its readings are made when read.
    QList<int> changed {PlainTextRole, Qt::DisplayRole};
    if (roles.contains(MarkdownDocument::TextRole))
        changed.append(BlockTextRole);
    if (roles.contains(MarkdownDocument::RichTextRole))
        changed.append(RichTextRole);
    Q_EMIT dataChanged(index(m_streamRows - 1 - last), index(m_streamRows - 1 - first), changed);
}

void TranscriptModel::streamReset()
{
    if (!m_transient)
        return;
    // The old rows are removed by the count this model kept, since the document has already
    // changed by now.
    if (m_streamRows > 0) {
        beginRemoveRows({}, 0, m_streamRows - 1);
        m_streamRows = 0;
        endRemoveRows();
    }
    const int rows = m_stream.rowCount();
    if (rows > 0) {
        showThinking(false);
        beginInsertRows({}, 0, rows - 1);
        m_streamRows = rows;
        endInsertRows();
    } else {
        // An emptied document leaves the reply listed as typing dots until text arrives or the run
        // ends.
        showThinking(true);
    }
}

} // namespace kestrune
