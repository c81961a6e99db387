/*
 * Maps the flat places of a transcript to rows and blocks, and caches what each block renders to.
 * m_firstPlace holds running totals of the entries' places, so every change to the list of entries
 * ends in renumber before places are looked up again. richText, plainText and table fill caches
 * inside the entry itself, so replacing or removing an entry drops its readings with it.
 */
#include "chat/StoredAnswerBlocks.h"

#include "app/DisplayMessage.h"
#include "text/InlineMarkdown.h"
#include "text/MarkdownBlocks.h"
#include "text/TableRows.h"

#include <algorithm>

namespace kestrune {

StoredAnswerBlocks::Entry StoredAnswerBlocks::entryFor(const DisplayMessage &message)
{
    Entry entry;
    entry.answer = message.kind.type == DisplayMessageKind::Type::Text && message.role != MessageRole::User;
    if (entry.answer)
        entry.blocks = MarkdownBlocks::parse(message.kind.text);
    return entry;
}

std::pair<int, int> StoredAnswerBlocks::at(int place) const
{
    // Entries of 3, 1 and 2 places give m_firstPlace {0, 3, 4, 6}; place 5 finds the 6 at index 3,
    // so row 2, block 1. The place must be below places(), or the row has no entry.
    const int row
        = int(std::upper_bound(m_firstPlace.cbegin(), m_firstPlace.cend(), place) - m_firstPlace.cbegin()) - 1;
    return {row, place - m_firstPlace[row]};
}

void StoredAnswerBlocks::reset(QList<Entry> entries)
{
    m_entries = std::move(entries);
    renumber();
}

void StoredAnswerBlocks::insert(int first, QList<Entry> entries)
{
    // Opens the gap with blank entries, then moves the real ones in, so their blocks are not
    // copied.
    m_entries.insert(first, entries.size(), Entry {});
    std::move(entries.begin(), entries.end(), m_entries.begin() + first);
    renumber();
}

void StoredAnswerBlocks::remove(int first, int last)
{
    // `last` itself is removed too.
    m_entries.remove(first, last - first + 1);
    renumber();
}

void StoredAnswerBlocks::replace(int row, Entry entry)
{
    m_entries[row] = std::move(entry);
    renumber();
}

void StoredAnswerBlocks::renumber()
{
    m_firstPlace.resize(m_entries.size() + 1);
    m_firstPlace[0] = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_firstPlace[i + 1] = m_firstPlace[i] + m_entries[i].places();
}

QString StoredAnswerBlocks::richText(int row, int block)
{
    Entry &entry = m_entries[row];
    // An answer without blocks still takes one place, so block 0 can be asked for here.
    if (block >= entry.blocks.size())
        return InlineMarkdown::richText(QString());
    if (entry.rich.size() != entry.blocks.size())
        entry.rich.resize(entry.blocks.size());
    QString &made = entry.rich[block];
    // The result has its span even for empty text, so null means not made yet.
    if (made.isNull())
        made = InlineMarkdown::richText(entry.blocks[block].text);
    return made;
}

QString StoredAnswerBlocks::plainText(int row, int block)
{
    Entry &entry = m_entries[row];
    if (block >= entry.blocks.size())
        return QString();
    if (entry.plain.size() != entry.blocks.size())
        entry.plain.resize(entry.blocks.size());
    QString &made = entry.plain[block];
    if (made.isNull()) {
        const QString reading = MarkdownBlocks::plainText(QList<MarkdownBlock> {entry.blocks[block]});
        // Kept non-null once made, so that an empty reading is not made again.
        made = reading.isNull() ? QStringLiteral("") : reading;
    }
    return made;
}

TableRows *StoredAnswerBlocks::table(int row, int block)
{
    Entry &entry = m_entries[row];
    if (block >= entry.blocks.size() || entry.blocks[block].kind != MarkdownBlock::Kind::Table)
        return nullptr;
    std::shared_ptr<TableRows> &rows = entry.tables[block];
    if (!rows) {
        rows = owned(new TableRows);
        rows->show(entry.blocks[block].headers, entry.blocks[block].rows, nullptr);
    }
    return rows.get();
}

// Works on an entry the caller holds, as entry() gives only const access; it can be filled before
// insert or replace takes it in.
void StoredAnswerBlocks::keepTable(Entry &entry, int block, TableRows *rows)
{
    const MarkdownBlock &table = entry.blocks[block];
    rows->show(table.headers, table.rows, nullptr);
    entry.tables.insert(block, owned(rows));
}

std::shared_ptr<TableRows> StoredAnswerBlocks::owned(TableRows *rows)
{
    // Freed once no entry lists it, after the views have let go of it.
    rows->setParent(&m_owner);
    return std::shared_ptr<TableRows>(rows, [](TableRows *made) { made->deleteLater(); });
}

} // namespace kestrune
