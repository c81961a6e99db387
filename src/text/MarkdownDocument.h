#pragma once

#include "text/GrowingRichText.h"
#include "text/MarkdownBlock.h"
#include "text/MarkdownBlockParser.h"

#include <QAbstractListModel>
#include <QHash>

namespace kestrune {

class TableRows;

// The blocks of one answer as a list model, kept equal to MarkdownBlocks::parse of its text
// while the text streams in. Each complete line is classified once; only the last, unfinished
// line is rebuilt per delta, the open code, paragraph or table extended in place, and only rows
// that really changed are announced. A delta costs what its own line costs, however long the
// open block already is: a code block has no rich text (it is drawn as plain text), and an open
// paragraph's rich text is drawn again only from its last settled line. The views create it under this name
// (app/MarkdownDocumentType.h): the engine itself knows nothing of QML.
class MarkdownDocument : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    enum Role {
        KindRole
        = Qt::UserRole + 1, // "h1", "h2", "h3", "bullet", "numbered", "code", "table", "image", "paragraph", "rule"
        TextRole,
        RichTextRole, // headings, items and paragraphs as escaped rich text
        NumberRole,
        IndentRole,
        HeadersRole,
        RowsRole, // list of lists of cells, each as many as there are headers
        AltRole,
        UrlRole,
        // A table's rows as a model (TableRows) that the document keeps up to date while the
        // table streams; null for any other block.
        TableModelRole,
    };

    explicit MarkdownDocument(QObject *parent = nullptr);

    QString text() const { return m_source; }
    // A text that continues the current one is appended; any other replaces the blocks.
    void setText(const QString &text);
    Q_INVOKABLE void append(const QString &delta);
    Q_INVOKABLE void clear();

    QList<MarkdownBlock> blocks() const;
    // One block with its text as far as it has come.
    MarkdownBlock block(int row) const;
    // A block's escaped rich text and its plain reading, made once per change of the block.
    QString richTextAt(int row) const;
    QString plainTextAt(int row) const;
    Q_INVOKABLE QString plainText() const;
    // The rows of the table at `row` as a model owned by the document, grown in place while the
    // table is open; null when the block is no table.
    TableRows *tableRowsAt(int row) const;
    // Hands the model of the table at `row`, if one was made, to the caller, who owns it from then
    // on; the document makes another if asked again.
    TableRows *takeTableRows(int row);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString kindName(MarkdownBlock::Kind kind);

Q_SIGNALS:
    void textChanged();

private:
    void consumeCompleteLines();
    const MarkdownBlock &blockAt(int row) const;
    QString textAt(int row) const;
    // The block with everything the views read, also the open table's rows.
    MarkdownBlock shownAt(int row) const;
    int openRow() const;
    void forget(int row) const;
    void dropTables(int from);
    // The roles of the still open block that a delta changes.
    QList<int> openRoles() const;

    struct Readings {
        QString rich;
        QString plain;
    };

    QString m_source;
    qsizetype m_lineStart = 0; // start of the unfinished last line in m_source
    MarkdownBlockParser m_parser;
    QList<MarkdownBlock> m_final; // blocks no later text can change
    QList<MarkdownBlock> m_tail; // blocks of the open block and the unfinished line
    int m_openInTail = -1; // the tail block whose text or rows live in the parser
    mutable GrowingRichText m_openRich; // of the open paragraph
    mutable quint64 m_openRichSerial = 0;
    int m_rowCount = 0;
    mutable QList<Readings> m_readings; // per row; null until read since the row last changed
    mutable QHash<int, TableRows *> m_tables; // per table row, made when read
    bool m_openRichWhole = false; // the open paragraph was given at once, not streamed
};

} // namespace kestrune
