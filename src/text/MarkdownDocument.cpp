#include "text/MarkdownDocument.h"

#include "text/InlineMarkdown.h"
#include "text/MarkdownBlocks.h"
#include "text/TableRows.h"

namespace kestrune {

MarkdownDocument::MarkdownDocument(QObject *parent)
    : QAbstractListModel(parent)
{
    m_openInTail = m_parser.showPartial({}, m_tail);
}

QString MarkdownDocument::kindName(MarkdownBlock::Kind kind)
{
    using Kind = MarkdownBlock::Kind;
    switch (kind) {
    case Kind::H1:
        return QStringLiteral("h1");
    case Kind::H2:
        return QStringLiteral("h2");
    case Kind::H3:
        return QStringLiteral("h3");
    case Kind::Bullet:
        return QStringLiteral("bullet");
    case Kind::Numbered:
        return QStringLiteral("numbered");
    case Kind::CodeBlock:
        return QStringLiteral("code");
    case Kind::Table:
        return QStringLiteral("table");
    case Kind::Image:
        return QStringLiteral("image");
    case Kind::Paragraph:
        return QStringLiteral("paragraph");
    case Kind::Rule:
        return QStringLiteral("rule");
    }
    return {};
}

int MarkdownDocument::openRow() const
{
    return m_openInTail < 0 ? -1 : int(m_final.size()) + m_openInTail;
}

const MarkdownBlock &MarkdownDocument::blockAt(int row) const
{
    return row < m_final.size() ? m_final[row] : m_tail[row - m_final.size()];
}

QString MarkdownDocument::textAt(int row) const
{
    if (row != openRow())
        return blockAt(row).text;
    return m_parser.open() == MarkdownBlockParser::Open::Table ? QString() : m_parser.openText();
}

MarkdownBlock MarkdownDocument::shownAt(int row) const
{
    if (row != openRow() || m_parser.open() != MarkdownBlockParser::Open::Table) {
        MarkdownBlock shown = blockAt(row);
        shown.text = textAt(row);
        return shown;
    }
    MarkdownBlock shown = m_parser.openTable();
    if (m_parser.hasPartialRow())
        shown.rows.append(m_parser.partialRow());
    return shown;
}

void MarkdownDocument::consumeCompleteLines()
{
    while (true) {
        const qsizetype lf = m_source.indexOf(u'\n', m_lineStart);
        if (lf < 0)
            return;
        QStringView line = QStringView(m_source).sliced(m_lineStart, lf - m_lineStart);
        if (line.endsWith(u'\r'))
            line.chop(1);
        m_parser.feedLine(line, m_final);
        m_lineStart = lf + 1;
    }
}

void MarkdownDocument::append(const QString &delta)
{
    if (delta.isEmpty())
        return;
    // What the rows showed, enough to tell which of them change. The open block only grows at
    // its end, so its committed size and its partial line tell it apart; the other tail rows are
    // at most one line each.
    const int oldFinal = int(m_final.size());
    const QList<MarkdownBlock> oldTail = m_tail;
    const int oldOpen = openRow();
    const quint64 oldSerial = m_parser.openSerial();
    const qsizetype oldCommitted = m_parser.committedLength();
    const qsizetype oldTableRows
        = m_parser.open() == MarkdownBlockParser::Open::Table ? m_parser.openTable().rows.size() : 0;
    const QString oldRest = oldOpen < 0 ? QString() : m_parser.openText().mid(oldCommitted);
    const QStringList oldPartialRow = m_parser.hasPartialRow() ? m_parser.partialRow() : QStringList();
    const bool oldHadPartialRow = m_parser.hasPartialRow();
    const int oldCount = m_rowCount;

    m_parser.retractPartial();
    m_source.append(delta);
    consumeCompleteLines();
    m_tail.clear();
    m_openInTail = m_parser.showPartial(QStringView(m_source).mid(m_lineStart), m_tail);
    const int newCount = int(m_final.size() + m_tail.size());
    const int newOpen = openRow();

    // The old open block, if it closed, is final now at the same row: unchanged when it holds
    // just what was shown of it.
    // The old open block holds just what was shown of it when its text (or its rows) past the
    // committed part, which no delta changes, are those shown then: a line that came in whole
    // as it was shown changes nothing. Given its text, or its rows and the open partial row.
    auto sameText = [&](const QString &text) {
        return text.size() == oldCommitted + oldRest.size() && QStringView(text).mid(oldCommitted) == oldRest;
    };
    auto sameRows = [&](const QList<QStringList> &rows, const QStringList *partial) {
        const qsizetype count = rows.size() + (partial ? 1 : 0);
        if (count != oldTableRows + (oldHadPartialRow ? 1 : 0))
            return false;
        if (!oldHadPartialRow)
            return true;
        return (oldTableRows < rows.size() ? rows[oldTableRows] : *partial) == oldPartialRow;
    };
    auto closedAsShown = [&](int row, const MarkdownBlock &before) {
        if (row >= m_final.size())
            return false;
        const MarkdownBlock &now = m_final[row];
        if (now.kind != before.kind)
            return false;
        return now.kind == MarkdownBlock::Kind::Table ? sameRows(now.rows, nullptr) : sameText(now.text);
    };

    QList<int> changed;
    int grown = -1; // the open block, still open, grown at its end
    for (int row = oldFinal; row < std::min(oldCount, newCount); ++row) {
        const MarkdownBlock &before = oldTail[row - oldFinal];
        bool same;
        if (row == oldOpen && row == newOpen && m_parser.openSerial() == oldSerial) {
            // Still open: the same block, grown at its end or not.
            same = m_parser.open() == MarkdownBlockParser::Open::Table
                ? sameRows(m_parser.openTable().rows, m_parser.hasPartialRow() ? &m_parser.partialRow() : nullptr)
                : sameText(m_parser.openText());
            if (!same)
                grown = row;
        } else if (row == oldOpen) {
            same = closedAsShown(row, before);
        } else {
            // At most one line: compared whole.
            same = before == shownAt(row);
        }
        if (!same)
            changed.append(row);
    }

    // A paragraph given at once is drawn whole until it changes.
    if (grown >= 0 || m_parser.openSerial() != oldSerial)
        m_openRichWhole = false;
    for (int row : changed) {
        forget(row);
        // A table's model follows it in place, also when it closes: its view keeps the cells
        // it built. A block that is no table any more lets its model go.
        TableRows *rows = m_tables.value(row);
        if (!rows)
            continue;
        if (row == newOpen && m_parser.open() == MarkdownBlockParser::Open::Table) {
            rows->show(m_parser.openTable().headers, m_parser.openTable().rows,
                m_parser.hasPartialRow() ? &m_parser.partialRow() : nullptr);
        } else if (row < newCount && blockAt(row).kind == MarkdownBlock::Kind::Table) {
            rows->show(blockAt(row).headers, blockAt(row).rows, nullptr);
        } else {
            m_tables.remove(row);
            rows->deleteLater();
        }
    }
    m_readings.resize(std::min<qsizetype>(m_readings.size(), newCount));
    dropTables(newCount);
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        m_rowCount = newCount;
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        m_rowCount = newCount;
        endInsertRows();
    }
    for (int row : changed) {
        // The block that grew names just what grew: a view keeps the rest as it is.
        Q_EMIT dataChanged(index(row), index(row), row == grown ? openRoles() : QList<int> {});
    }
    Q_EMIT textChanged();
}

QList<int> MarkdownDocument::openRoles() const
{
    switch (m_parser.open()) {
    case MarkdownBlockParser::Open::Table:
        return {RowsRole};
    case MarkdownBlockParser::Open::Code:
        return {TextRole};
    case MarkdownBlockParser::Open::Paragraph:
        return {TextRole, RichTextRole};
    case MarkdownBlockParser::Open::None:
        break;
    }
    return {};
}

void MarkdownDocument::dropTables(int from)
{
    for (auto it = m_tables.begin(); it != m_tables.end();) {
        if (it.key() >= from) {
            it.value()->deleteLater();
            it = m_tables.erase(it);
        } else {
            ++it;
        }
    }
}

TableRows *MarkdownDocument::tableRowsAt(int row) const
{
    if (row < 0 || row >= m_rowCount || blockAt(row).kind != MarkdownBlock::Kind::Table)
        return nullptr;
    TableRows *&rows = m_tables[row];
    if (!rows) {
        rows = new TableRows(const_cast<MarkdownDocument *>(this));
        if (row == openRow() && m_parser.open() == MarkdownBlockParser::Open::Table)
            rows->show(m_parser.openTable().headers, m_parser.openTable().rows,
                m_parser.hasPartialRow() ? &m_parser.partialRow() : nullptr);
        else
            rows->show(blockAt(row).headers, blockAt(row).rows, nullptr);
    }
    return rows;
}

TableRows *MarkdownDocument::takeTableRows(int row)
{
    TableRows *rows = m_tables.take(row);
    if (rows)
        rows->setParent(nullptr);
    return rows;
}

void MarkdownDocument::setText(const QString &text)
{
    if (text == m_source)
        return;
    // Into an empty document the text comes at once, as a finished answer does.
    if (!m_source.isEmpty() && text.startsWith(m_source)) {
        append(text.mid(m_source.size()));
        return;
    }
    beginResetModel();
    m_source.clear();
    m_lineStart = 0;
    m_parser = MarkdownBlockParser();
    m_final.clear();
    m_tail.clear();
    m_readings.clear();
    dropTables(0);
    // The new parser counts its blocks from the start again.
    m_openRich.reset();
    m_openRichSerial = 0;
    m_source = text;
    consumeCompleteLines();
    m_openInTail = m_parser.showPartial(QStringView(m_source).mid(m_lineStart), m_tail);
    m_rowCount = int(m_final.size() + m_tail.size());
    // Given at once, the open paragraph is drawn as a finished one would be: no marker pair
    // in it is too far apart to be drawn, as it may be while a paragraph streams.
    m_openRichWhole = true;
    endResetModel();
    Q_EMIT textChanged();
}

void MarkdownDocument::clear()
{
    setText(QString());
}

QList<MarkdownBlock> MarkdownDocument::blocks() const
{
    QList<MarkdownBlock> all;
    for (int row = 0; row < m_rowCount; ++row)
        all.append(shownAt(row));
    return all;
}

MarkdownBlock MarkdownDocument::block(int row) const
{
    if (row < 0 || row >= m_rowCount)
        return {};
    return shownAt(row);
}

void MarkdownDocument::forget(int row) const
{
    if (row < m_readings.size())
        m_readings[row] = Readings {};
}

QString MarkdownDocument::richTextAt(int row) const
{
    if (row < 0 || row >= m_rowCount)
        return {};
    if (m_readings.size() < m_rowCount)
        m_readings.resize(m_rowCount);
    const MarkdownBlock::Kind kind = blockAt(row).kind;
    // Code is drawn as plain text: it has no rich text to make.
    if (kind == MarkdownBlock::Kind::CodeBlock)
        return QString();
    if (row == openRow() && kind == MarkdownBlock::Kind::Paragraph && !m_openRichWhole) {
        // Not kept among the readings: a second holder of the string would make the next
        // delta copy it whole.
        if (m_openRichSerial != m_parser.openSerial()) {
            m_openRich.reset();
            m_openRichSerial = m_parser.openSerial();
        }
        return m_openRich.render(m_parser.openText(), m_parser.committedLength());
    }
    QString &cached = m_readings[row].rich;
    if (cached.isNull())
        cached = InlineMarkdown::richText(textAt(row));
    return cached;
}

QString MarkdownDocument::plainTextAt(int row) const
{
    if (row < 0 || row >= m_rowCount)
        return {};
    if (m_readings.size() < m_rowCount)
        m_readings.resize(m_rowCount);
    QString &cached = m_readings[row].plain;
    if (cached.isNull()) {
        const QString made = MarkdownBlocks::plainText(QList<MarkdownBlock> {shownAt(row)});
        cached = made.isNull() ? QStringLiteral("") : made;
    }
    return cached;
}

QString MarkdownDocument::plainText() const
{
    return MarkdownBlocks::plainText(blocks());
}

int MarkdownDocument::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

QVariant MarkdownDocument::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rowCount)
        return {};
    const int row = index.row();
    // The open table's rows live in the parser; its placeholder has none.
    const bool openTable = row == openRow() && m_parser.open() == MarkdownBlockParser::Open::Table;
    const MarkdownBlock &block = openTable && (role == HeadersRole || role == RowsRole) ? shownAt(row) : blockAt(row);
    switch (role) {
    case KindRole:
        return kindName(block.kind);
    case TextRole:
        return textAt(row);
    case RichTextRole:
        return richTextAt(row);
    case NumberRole:
        return block.number;
    case IndentRole:
        return block.indent;
    case HeadersRole:
        return block.headers;
    case RowsRole: {
        // A row shows exactly one cell per header.
        QVariantList rows;
        for (const QStringList &cells : block.rows) {
            QStringList shown = cells.mid(0, block.headers.size());
            while (shown.size() < block.headers.size())
                shown.append(QString());
            rows.append(shown);
        }
        return rows;
    }
    case AltRole:
        return block.alt;
    case UrlRole:
        return block.url;
    case TableModelRole:
        return QVariant::fromValue(static_cast<QObject *>(tableRowsAt(row)));
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownDocument::roleNames() const
{
    return {
        {KindRole, "kind"},
        {TextRole, "text"},
        {RichTextRole, "richText"},
        {NumberRole, "number"},
        {IndentRole, "indent"},
        {HeadersRole, "headers"},
        {RowsRole, "rows"},
        {AltRole, "alt"},
        {UrlRole, "url"},
        {TableModelRole, "tableModel"},
    };
}

} // namespace kestrune
