#pragma once

#include "text/MarkdownBlock.h"
#include "text/MarkdownDocument.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace kestrune {

class ChatRowModel;
class ChatViewModel;
class TableRows;

// The rows a chat's transcript lists, newest first, for a list laid out from the bottom up, so
// that staying at the newest row is the list's resting state. An answer is listed as one row per
// Markdown block, so a long answer builds only the blocks in view; every other row of the
// conversation is one row. While a run streams, the reply comes first: one "thinking" row (the
// typing dots) until text arrives, then one "streaming" row per block of the reply so far. When
// the reply becomes a stored row of the same blocks, those rows take the streaming rows' places,
// so that the views keep what they built (a long table is not built again); otherwise the stored
// row's blocks come in behind it before the streaming rows go, in the same turn of the event
// loop. The reply's open block changes at most once every two frames, less often when laying it
// out takes long: deltas that come closer together are taken in together. Main thread.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::ChatViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // Counts the times the streaming reply took in new text: what shows it changes with each.
    Q_PROPERTY(int replyChanges READ replyChanges NOTIFY replyGrew)

public:
    // Besides the roles of ChatRowModel: the block a row shows and its place in its message.
    enum Role {
        BlockKindRole = Qt::UserRole + 100, // as MarkdownDocument's kinds; "" for a row that is no answer
        BlockTextRole,
        RichTextRole,
        NumberRole,
        IndentRole,
        HeadersRole,
        TableRowsRole,
        AltRole,
        UrlRole,
        BlockIndexRole, // 0 for the message's first (top) block
        BlockCountRole,
        PlainTextRole, // what a person reads in the block, for a screen reader
    };

    explicit TranscriptModel(QObject *parent = nullptr);

    ChatViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(ChatViewModel *viewModel);

    int replyChanges() const { return m_replyChanges; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Where the keyboard and a selection find their way through the list. The reply while it
    // streams is the message "streaming". Reading order runs from the oldest row down to the
    // newest, against the list's order.
    // The list row of block `block` of message `messageId`, or -1.
    Q_INVOKABLE int listRow(const QString &messageId, int block) const;
    // A block of an answer as it shows now; an empty paragraph when there is none.
    MarkdownBlock answerBlock(const QString &messageId, int block) const;
    // The list rows of the first (top) and last block of the answer that `row` belongs to; -1
    // when `row` is not an answer's.
    Q_INVOKABLE int answerTop(int row) const;
    Q_INVOKABLE int answerBottom(int row) const;
    // The row the keyboard stops at after `row` in reading order (`down`) or before it: an
    // answer's first block or a plan; -1 when there is none.
    Q_INVOKABLE int nextStop(int row, bool down) const;
    // The first row in reading order (or the last, when `down` is false) between list rows
    // `low` and `high` where the keyboard can stop: a block of an answer or a plan; -1 if none.
    Q_INVOKABLE int stopWithin(int low, int high, bool down) const;
    // What a person reads in a block, for copying it whole.
    Q_INVOKABLE QString blockPlainText(const QString &messageId, int block) const;

Q_SIGNALS:
    void viewModelChanged();
    void countChanged();
    // The reply that was streaming is now the stored message `messageId`, block for block: its
    // streaming rows go once the stored ones are in.
    void replyStored(const QString &messageId);
    void replyGrew();

private:
    struct Entry {
        bool answer = false;
        QList<MarkdownBlock> blocks;
        // Each block's rich and plain text, made when a view first reads them.
        mutable QList<QString> rich;
        mutable QList<QString> plain;
        // Each table block's rows as a model, made when read or taken over from the reply that
        // streamed, so a view keeps the cells it built.
        mutable QHash<int, std::shared_ptr<TableRows>> tables;
        int rows() const { return answer ? std::max<int>(1, int(blocks.size())) : 1; }
    };

    int transientCount() const { return m_streamRows + (m_thinkingShown ? 1 : 0); }
    int storedCount() const { return m_cumulative.isEmpty() ? 0 : m_cumulative.last(); }
    // The first list row of source row `row` (its last block: the list runs newest first).
    int firstListRow(int row) const;
    // The source row listed at list row `row` (-1 for the reply) and the block shown there.
    std::pair<int, int> sourceOf(int row) const;
    bool isStop(int row) const;
    Entry entryFor(int row) const;
    void rebuildCumulative();
    QVariant blockData(const MarkdownBlock *block, int role) const;
    QString storedRichText(const Entry &entry, int block) const;
    QString storedPlainText(const Entry &entry, int block) const;
    TableRows *storedTable(const Entry &entry, int block) const;
    std::shared_ptr<TableRows> owned(TableRows *rows) const;
    bool takeOverReply(int row);

    void sourceInserted(int first, int last);
    void sourceRemoved(int first, int last);
    void sourceReset();
    void sourceChanged(int first, int last);

    void followStreaming();
    void followDelta();
    void takeDeltas();
    void streamInserted(int first, int last);
    void streamRemoved(int first, int last);
    void streamChanged(int first, int last, const QList<int> &roles);
    void streamReset();
    void blockCountChanged(int from);
    void showThinking(bool shown);

    QPointer<ChatViewModel> m_viewModel;
    QPointer<ChatRowModel> m_rows;
    QList<Entry> m_entries; // one per source row
    QList<int> m_cumulative {0}; // list rows of the source rows before each, oldest first
    MarkdownDocument m_stream; // the reply while it streams
    bool m_transient = false;
    bool m_thinkingShown = false;
    int m_streamRows = 0; // streaming rows listed
    QTimer m_frame; // runs while deltas wait to be taken in together
    QElapsedTimer m_sinceTaken; // since the document last took the reply's new text
    qint64 m_pauseMs = 16; // the least time between two changes of the reply's open block
    int m_replyChanges = 0;
};

} // namespace kestrune
