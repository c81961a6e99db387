#pragma once

#include "chat/ChatViewModel.h"
#include "chat/ReplyPacer.h"
#include "chat/StoredAnswerBlocks.h"
#include "text/MarkdownBlock.h"
#include "text/MarkdownDocument.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace kestrune {

class ChatRowModel;

// The rows a chat's transcript lists, newest first, for a list laid out from the bottom up, so
// that staying at the newest row is the list's resting state. An answer is listed as one row per
// Markdown block, so a long answer builds only the blocks in view; every other row of the
// conversation is one row. While a run streams, the reply comes first: one "thinking" row (the
// typing dots) until text arrives, then one "streaming" row per block of the reply so far. When
// the reply becomes a stored row of the same blocks, those rows take the streaming rows' places,
// so that the views keep what they built (a long table is not built again); otherwise the stored
// row's blocks come in behind it before the streaming rows go, in the same turn of the event
// loop. The reply takes text in when its ReplyPacer says, the stored rows' blocks and readings
// are StoredAnswerBlocks'; this model lists the two and tells views what changed. Main thread.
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
    // The stored answer's block listed at list row `row`; null for any other row.
    const MarkdownBlock *storedBlock(int row) const;
    // Whether list row `row` is the reply while it streams (or its typing dots).
    bool isReplyRow(int row) const { return row >= 0 && row < transientCount(); }

Q_SIGNALS:
    void viewModelChanged();
    void countChanged();
    // The reply that was streaming is now the stored message `messageId`, block for block: its
    // streaming rows go once the stored ones are in.
    void replyStored(const QString &messageId);
    void replyGrew();

private:
    int transientCount() const { return m_streamRows + (m_thinkingShown ? 1 : 0); }
    int storedCount() const { return m_stored->places(); }
    // The list row of stored row `row`'s last block (the list runs newest first).
    int firstListRow(int row) const;
    // The stored row listed at list row `row` (-1 for the reply) and the block shown there.
    std::pair<int, int> sourceOf(int row) const;
    bool isStop(int row) const;
    QVariant replyData(int row, int role) const;
    QVariant storedData(int row, int role) const;
    QVariant blockData(const MarkdownBlock *block, int role) const;
    [[nodiscard]] bool takeOverReply(int row);

    void sourceInserted(int first, int last);
    void sourceRemoved(int first, int last);
    void sourceReset();
    void sourceChanged(int first, int last);

    void followStreaming();
    // Takes the text that arrived into the reply's document; false when none had.
    [[nodiscard]] bool takeShownText();
    void streamInserted(int first, int last);
    void streamRemoved(int first, int last);
    void streamChanged(int first, int last, const QList<int> &roles);
    void streamReset();
    void blockCountChanged(int from);
    void showThinking(bool shown);

    QPointer<ChatViewModel> m_viewModel;
    QPointer<ChatRowModel> m_rows;
    // The stored rows' blocks and the readings views ask of them, made as they are asked.
    std::unique_ptr<StoredAnswerBlocks> m_stored;
    MarkdownDocument m_stream; // the reply while it streams
    bool m_transient = false;
    bool m_thinkingShown = false;
    int m_streamRows = 0; // streaming rows listed
    ReplyPacer m_pacer;
    int m_replyChanges = 0;
};

} // namespace kestrune
