#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <limits>

namespace kestrune {

// The text a reader selects in one answer of the transcript. Each block of an answer is a row
// of its own, built only while near the view, so the selection is kept here rather than by a
// block's text: it may run from one block into the next and outlive the rows that show it (a
// reply that finishes, a block scrolled away and back). An end is a block and a place in the
// text that block shows; each end keeps that text as it was when the end was set, so that a
// copy needs no row to be built. Main thread.
class TranscriptSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString messageId READ messageId NOTIFY changed)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY changed)
    Q_PROPERTY(bool spansBlocks READ spansBlocks NOTIFY changed)
    Q_PROPERTY(int blockEnd READ blockEnd CONSTANT)

public:
    // A place after the last character of a block, whatever its length.
    static constexpr int endOfBlock = std::numeric_limits<int>::max();

    explicit TranscriptSelection(QObject *parent = nullptr);

    QString messageId() const { return m_messageId; }
    bool isEmpty() const;
    bool spansBlocks() const { return !m_messageId.isEmpty() && m_anchor.block != m_focus.block; }
    int blockEnd() const { return endOfBlock; }

    // A selection from the anchor to the focus; `text` is what the block at that end shows.
    Q_INVOKABLE void select(const QString &messageId, int anchorBlock, int anchorPosition, const QString &anchorText,
        int focusBlock, int focusPosition, const QString &focusText);
    // Moves the focus end, keeping the anchor.
    Q_INVOKABLE void extend(int focusBlock, int focusPosition, const QString &focusText);
    // Every block of the answer.
    Q_INVOKABLE void selectAll(const QString &messageId, int blockCount);
    Q_INVOKABLE void clear();
    // The reply that streamed is now a stored message.
    Q_INVOKABLE void rename(const QString &from, const QString &to);

    // The part of block `block` of `messageId` inside the selection, as (from, to) places in its
    // text, `from` on the anchor's side and endOfBlock standing for its end; (-1, -1) when none
    // of it is.
    Q_INVOKABLE QPoint rangeIn(const QString &messageId, int block) const;
    // What the selection holds as plain text, blocks in reading order one to a line: a block
    // wholly inside as a person reads it (its bullet or number too), an end's part of a block as
    // its text shows it.
    // `model` is the transcript's TranscriptModel.
    Q_INVOKABLE QString text(QObject *model) const;
    // The same as HTML: whole blocks as they are drawn, with their links; a block the
    // selection starts or ends inside as its selected plain text.
    Q_INVOKABLE QString html(QObject *model) const;
    // The same, given how a block of the answer reads when it is inside whole.
    QString text(const std::function<QString(int block)> &wholeBlock) const;

Q_SIGNALS:
    void changed();

private:
    struct End {
        int block = 0;
        int position = 0;
        QString text;
        bool operator==(const End &) const = default;
    };
    static bool before(const End &a, const End &b);
    QString text(const std::function<QString(int block)> &whole, const End &start, const End &finish) const;
    void set(const QString &messageId, const End &anchor, const End &focus);

    QString m_messageId;
    End m_anchor;
    End m_focus;
};

} // namespace kestrune
