#include "chat/TranscriptModel.h"

#include "app/ChatRowModel.h"
#include "chat/ChatViewModel.h"
#include "core/Delay.h"
#include "text/InlineMarkdown.h"
#include "text/MarkdownBlocks.h"
#include "text/TableRows.h"

#include <QUuid>
#include <algorithm>

namespace kestrune {

namespace {
const QString kStreaming = QStringLiteral("streaming");
// Two frames: every change of the open block lays it out again, and text that grows thirty
// times a second reads as smoothly as at sixty, for half the window's time.
constexpr qint64 kShortestPauseMs = 33;
// How much longer than taking in the last deltas took the next ones wait.
constexpr qint64 kPausePerCost = 30;
// However long a block takes to lay out, what arrived shows within this.
constexpr qint64 kLongestPauseMs = 250;
} // namespace

TranscriptModel::TranscriptModel(QObject *parent)
    : QAbstractListModel(parent)
{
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
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &TranscriptModel::takeDeltas);
}

void TranscriptModel::setViewModel(ChatViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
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
    m_frame.stop();
    m_stream.setText(viewModel ? viewModel->runs()->streamingTextShown() : QString());
    if (viewModel && viewModel->runs()->isStreaming()) {
        m_transient = true;
        m_streamRows = m_stream.rowCount();
        m_thinkingShown = m_streamRows == 0;
    }
    m_entries.clear();
    for (int row = 0; m_rows && row < m_rows->count(); ++row)
        m_entries.append(entryFor(row));
    rebuildCumulative();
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
        connect(runs, &ChatRunController::streamingTextAppended, this, &TranscriptModel::followDelta);
        connect(runs, &ChatRunController::streamingTextReset, this, [this] { m_stream.clear(); });
    }
    endResetModel();
    Q_EMIT viewModelChanged();
}

int TranscriptModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : transientCount() + storedCount();
}

int TranscriptModel::firstListRow(int row) const
{
    return transientCount() + storedCount() - m_cumulative[row + 1];
}

TranscriptModel::Entry TranscriptModel::entryFor(int row) const
{
    const DisplayMessage &message = m_rows->at(row);
    Entry entry;
    entry.answer = message.kind.type == DisplayMessageKind::Type::Text && message.role != MessageRole::User;
    if (entry.answer)
        entry.blocks = MarkdownBlocks::parse(message.kind.text);
    return entry;
}

void TranscriptModel::rebuildCumulative()
{
    m_cumulative.resize(m_entries.size() + 1);
    m_cumulative[0] = 0;
    for (int i = 0; i < m_entries.size(); ++i)
        m_cumulative[i + 1] = m_cumulative[i] + m_entries[i].rows();
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int transient = transientCount();
    if (index.row() < transient) {
        const int block = m_streamRows - 1 - index.row(); // -1 for the typing dots
        switch (role) {
        case ChatRowModel::IdRole:
            return QStringLiteral("streaming");
        case ChatRowModel::KindRole:
            return m_thinkingShown ? QStringLiteral("thinking") : QStringLiteral("streaming");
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
            // Names the row apart from every other, so that a row listed in the wrong place
            // reads differently from the one expected there.
            return block < 0 ? QStringLiteral("thinking")
                             : QStringLiteral("streaming#%1: %2").arg(block).arg(m_stream.plainTextAt(block));
        case RichTextRole:
            return block < 0 ? QVariant() : QVariant(m_stream.richTextAt(block));
        case PlainTextRole:
            return block < 0 ? QString() : m_stream.plainTextAt(block);
        default:
            break;
        }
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
        if (role == BlockTextRole)
            return m_stream.data(m_stream.index(block), MarkdownDocument::TextRole);
        const MarkdownBlock shown = m_stream.block(block);
        return blockData(&shown, role);
    }

    // Counted from the oldest: which source row, and which of its blocks from the top.
    const int position = storedCount() - 1 - (index.row() - transient);
    const int row
        = int(std::upper_bound(m_cumulative.cbegin(), m_cumulative.cend(), position) - m_cumulative.cbegin()) - 1;
    const int block = position - m_cumulative[row];
    const Entry &entry = m_entries[row];
    switch (role) {
    case BlockIndexRole:
        return block;
    case BlockCountRole:
        return entry.rows();
    case Qt::DisplayRole: {
        const QString id = m_rows->data(m_rows->index(row), ChatRowModel::IdRole).toString();
        return entry.answer ? QStringLiteral("%1#%2: %3").arg(id).arg(block).arg(storedPlainText(entry, block))
                            : QStringLiteral("%1: %2").arg(id, m_rows->data(m_rows->index(row), role).toString());
    }
    default:
        break;
    }
    if (role < BlockKindRole)
        return m_rows->data(m_rows->index(row), role);
    if (!entry.answer)
        return role == BlockKindRole || role == PlainTextRole ? QVariant(QString()) : QVariant();
    if (role == RichTextRole)
        return storedRichText(entry, block);
    if (role == PlainTextRole)
        return storedPlainText(entry, block);
    if (role == TableRowsRole) {
        TableRows *rows = storedTable(entry, block);
        return rows ? QVariant::fromValue(static_cast<QObject *>(rows)) : QVariant();
    }
    static const MarkdownBlock empty;
    return blockData(block < entry.blocks.size() ? &entry.blocks[block] : &empty, role);
}

QString TranscriptModel::storedRichText(const Entry &entry, int block) const
{
    if (block >= entry.blocks.size())
        return InlineMarkdown::richText(QString());
    if (entry.rich.size() != entry.blocks.size())
        entry.rich.resize(entry.blocks.size());
    QString &cached = entry.rich[block];
    if (cached.isNull())
        cached = InlineMarkdown::richText(entry.blocks[block].text);
    return cached;
}

QString TranscriptModel::storedPlainText(const Entry &entry, int block) const
{
    if (block >= entry.blocks.size())
        return QString();
    if (entry.plain.size() != entry.blocks.size())
        entry.plain.resize(entry.blocks.size());
    QString &cached = entry.plain[block];
    if (cached.isNull()) {
        const QString made = MarkdownBlocks::plainText(QList<MarkdownBlock> {entry.blocks[block]});
        // Kept non-null once made, so an empty reading is not made again.
        cached = made.isNull() ? QStringLiteral("") : made;
    }
    return cached;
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

std::shared_ptr<TableRows> TranscriptModel::owned(TableRows *rows) const
{
    // Parented so that QML never takes it for its own; freed once no entry lists it, after the
    // views have let go of it.
    rows->setParent(const_cast<TranscriptModel *>(this));
    return std::shared_ptr<TableRows>(rows, [](TableRows *made) { made->deleteLater(); });
}

TableRows *TranscriptModel::storedTable(const Entry &entry, int block) const
{
    if (block >= entry.blocks.size() || entry.blocks[block].kind != MarkdownBlock::Kind::Table)
        return nullptr;
    std::shared_ptr<TableRows> &rows = entry.tables[block];
    if (!rows) {
        rows = owned(new TableRows);
        rows->show(entry.blocks[block].headers, entry.blocks[block].rows, nullptr);
    }
    return rows.get();
}

bool TranscriptModel::takeOverReply(int row)
{
    // The stored reply shows the blocks the streaming rows show: its rows take their places,
    // and its tables the models the views already built their cells from.
    if (!m_transient || row != m_entries.size())
        return false;
    // Deltas still waiting for their frame are the stored reply's last words.
    takeDeltas();
    if (m_thinkingShown || m_streamRows == 0)
        return false;
    Entry entry = entryFor(row);
    if (!entry.answer || entry.rows() != m_streamRows || m_rows->at(row).kind.text != m_stream.text())
        return false;
    for (int block = 0; block < entry.blocks.size(); ++block) {
        if (TableRows *rows = m_stream.takeTableRows(block)) {
            const MarkdownBlock &table = entry.blocks[block];
            rows->show(table.headers, table.rows, nullptr);
            entry.tables.insert(block, owned(rows));
        }
    }
    const int rows = m_streamRows;
    m_entries.append(std::move(entry));
    rebuildCumulative();
    m_streamRows = 0;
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
    QList<Entry> added;
    int rows = 0;
    QString stored;
    for (int row = first; row <= last; ++row) {
        added.append(entryFor(row));
        rows += added.last().rows();
        // The reply kept as a row: its text is the one the streaming rows show.
        const DisplayMessage &message = m_rows->at(row);
        if (m_streamRows > 0 && added.last().answer && message.kind.text == m_stream.text())
            stored = message.id.toString();
    }
    const int at = transientCount() + storedCount() - m_cumulative[first];
    beginInsertRows({}, at, at + rows - 1);
    m_entries.insert(first, added.size(), Entry {});
    std::move(added.begin(), added.end(), m_entries.begin() + first);
    rebuildCumulative();
    endInsertRows();
    if (!stored.isEmpty())
        Q_EMIT replyStored(stored);
}

std::pair<int, int> TranscriptModel::sourceOf(int row) const
{
    if (row < transientCount())
        return {-1, m_streamRows - 1 - row};
    const int position = storedCount() - 1 - (row - transientCount());
    const int source
        = int(std::upper_bound(m_cumulative.cbegin(), m_cumulative.cend(), position) - m_cumulative.cbegin()) - 1;
    return {source, position - m_cumulative[source]};
}

bool TranscriptModel::isStop(int row) const
{
    if (row < 0 || row >= rowCount())
        return false;
    const auto [source, block] = sourceOf(row);
    if (source < 0)
        return block >= 0;
    return m_entries[source].answer || m_rows->at(source).kind.type == DisplayMessageKind::Type::Plan;
}

int TranscriptModel::listRow(const QString &messageId, int block) const
{
    if (block < 0)
        return -1;
    if (messageId == kStreaming)
        return block < m_streamRows ? m_streamRows - 1 - block : -1;
    const int source = m_rows ? m_rows->indexOf(QUuid::fromString(messageId)) : -1;
    if (source < 0 || block >= m_entries[source].rows())
        return -1;
    return firstListRow(source) + m_entries[source].rows() - 1 - block;
}

MarkdownBlock TranscriptModel::answerBlock(const QString &messageId, int block) const
{
    if (listRow(messageId, block) < 0)
        return {};
    if (messageId == kStreaming)
        return m_stream.block(block);
    const int source = m_rows->indexOf(QUuid::fromString(messageId));
    const Entry &entry = m_entries[source];
    return block < entry.blocks.size() ? entry.blocks[block] : MarkdownBlock();
}

int TranscriptModel::answerTop(int row) const
{
    const int bottom = answerBottom(row);
    if (bottom < 0)
        return -1;
    const int source = sourceOf(row).first;
    return bottom + (source < 0 ? m_streamRows : m_entries[source].rows()) - 1;
}

int TranscriptModel::answerBottom(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    const auto [source, block] = sourceOf(row);
    if (source < 0)
        return block >= 0 ? 0 : -1;
    return m_entries[source].answer ? firstListRow(source) : -1;
}

int TranscriptModel::nextStop(int row, bool down) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    // Stops are looked for message by message: a long answer is passed in one step.
    const int source = sourceOf(row).first;
    const int count = int(m_entries.size());
    auto stopOf = [this](int s) {
        const int top = firstListRow(s) + m_entries[s].rows() - 1;
        return isStop(top) ? top : -1;
    };
    if (down) {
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
    const int from = firstListRow(last);
    const int to = transientCount() + storedCount() - m_cumulative[first] - 1;
    beginRemoveRows({}, from, to);
    m_entries.remove(first, last - first + 1);
    rebuildCumulative();
    endRemoveRows();
}

void TranscriptModel::sourceReset()
{
    beginResetModel();
    m_entries.clear();
    for (int row = 0; row < m_rows->count(); ++row)
        m_entries.append(entryFor(row));
    rebuildCumulative();
    endResetModel();
}

void TranscriptModel::sourceChanged(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        Entry entry = entryFor(row);
        const int from = firstListRow(row);
        const int before = m_entries[row].rows();
        const int after = entry.rows();
        if (before == after) {
            m_entries[row] = std::move(entry);
            Q_EMIT dataChanged(index(from), index(from + after - 1));
            continue;
        }
        // A row whose number of blocks changes is listed anew.
        beginRemoveRows({}, from, from + before - 1);
        m_entries.removeAt(row);
        rebuildCumulative();
        endRemoveRows();
        beginInsertRows({}, from, from + after - 1);
        m_entries.insert(row, std::move(entry));
        rebuildCumulative();
        endInsertRows();
    }
}

void TranscriptModel::followStreaming()
{
    const bool streaming = m_viewModel && m_viewModel->runs()->isStreaming();
    if (streaming == m_transient)
        return;
    m_frame.stop();
    m_pauseMs = Delay::scaled(std::chrono::milliseconds(kShortestPauseMs)).count();
    if (streaming) {
        m_stream.setText(m_viewModel->runs()->streamingTextShown());
        const int rows = std::max(1, m_stream.rowCount());
        beginInsertRows({}, 0, rows - 1);
        m_transient = true;
        m_streamRows = m_stream.rowCount();
        m_thinkingShown = m_streamRows == 0;
        endInsertRows();
    } else {
        beginRemoveRows({}, 0, transientCount() - 1);
        m_transient = false;
        m_streamRows = 0;
        m_thinkingShown = false;
        endRemoveRows();
        m_stream.clear();
    }
}

void TranscriptModel::followDelta()
{
    // The first delta after a pause shows at once; those that follow within the pause wait for
    // its end and show together.
    if (m_frame.isActive())
        return;
    const qint64 since = m_sinceTaken.isValid() ? m_sinceTaken.elapsed() : m_pauseMs;
    if (since >= m_pauseMs)
        takeDeltas();
    else
        m_frame.start(int(m_pauseMs - since));
}

void TranscriptModel::takeDeltas()
{
    m_frame.stop();
    m_sinceTaken.start();
    if (!m_viewModel)
        return;
    // The document may already hold what came: it is given the whole text when the reply starts
    // or is set again. The reply is read, not kept: a second holder would make its next append a
    // copy.
    const qsizetype has = m_stream.text().size();
    const QString shown = m_viewModel->runs()->streamingTextShown();
    if (has < shown.size()) {
        // The views follow at once, laying out the open block again: a block that takes long to
        // lay out is taken in less often, so that taking text in keeps to a thirtieth of the
        // window's time whatever the block's size, and its cost grows with what arrives rather
        // than with what is there.
        QElapsedTimer cost;
        cost.start();
        m_stream.append(shown.mid(has));
        const qint64 pause
            = std::clamp<qint64>(kPausePerCost * cost.nsecsElapsed() / 1000000, kShortestPauseMs, kLongestPauseMs);
        m_pauseMs = Delay::scaled(std::chrono::milliseconds(pause)).count();
        ++m_replyChanges;
        Q_EMIT replyGrew();
    }
}

void TranscriptModel::showThinking(bool shown)
{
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
    showThinking(false);
    // Appended at the document's end: the newest rows, at the list's start.
    beginInsertRows({}, 0, last - first);
    m_streamRows = m_stream.rowCount();
    endInsertRows();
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
    beginRemoveRows({}, 0, last - first);
    m_streamRows = m_stream.rowCount();
    endRemoveRows();
    blockCountChanged(0);
    showThinking(m_streamRows == 0);
}

void TranscriptModel::streamChanged(int first, int last, const QList<int> &roles)
{
    if (!m_transient || m_streamRows == 0)
        return;
    if (roles.isEmpty()) {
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
        showThinking(true);
    }
}

} // namespace kestrune
