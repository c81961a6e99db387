#pragma once

#include "text/MarkdownBlock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <utility>

namespace kestrune {

struct DisplayMessage;
class TableRows;

// The stored rows of a conversation as the transcript lists them, counted from the oldest in
// places: an answer takes one place per Markdown block (at least one), any other message one.
// It tells which row and block a place holds, and makes a block's readings (rich and plain text,
// a table's rows as a model) when they are first asked for, once.
class StoredAnswerBlocks {
public:
    struct Entry {
        bool answer = false;
        QList<MarkdownBlock> blocks;
        QList<QString> rich; // per block, null until made
        QList<QString> plain;
        QHash<int, std::shared_ptr<TableRows>> tables; // per table block, when made or handed in
        int places() const { return answer ? std::max<int>(1, int(blocks.size())) : 1; }
    };
    // A row's blocks: an answer's parsed, any other message none.
    static Entry entryFor(const DisplayMessage &message);

    int places() const { return m_firstPlace.last(); }
    int rows() const { return int(m_entries.size()); }
    const Entry &entry(int row) const { return m_entries[row]; }
    // The place of row `row`'s first block.
    int firstPlace(int row) const { return m_firstPlace[row]; }
    // The row at place `place` and the block shown there.
    std::pair<int, int> at(int place) const;

    void reset(QList<Entry> entries);
    void insert(int first, QList<Entry> entries);
    void remove(int first, int last);
    void replace(int row, Entry entry);
    // Takes over `rows`, a table's model a view built its cells from, as block `block` of `entry`.
    void keepTable(Entry &entry, int block, TableRows *rows);

    QString richText(int row, int block);
    QString plainText(int row, int block);
    // Null for a block that is no table.
    TableRows *table(int row, int block);

private:
    void renumber();
    std::shared_ptr<TableRows> owned(TableRows *rows);

    // The parent of the tables' models, so that QML never takes one for its own; declared first,
    // so that it outlives the entries whose models it holds.
    QObject m_owner;
    QList<Entry> m_entries;
    QList<int> m_firstPlace {0}; // per row, and after the last the number of places
};

} // namespace kestrune
