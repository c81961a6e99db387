/*
 * Presents the rows of a chat as a flat list model. append(), setRows() and setKind() change the
 * stored messages and send the matching model notifications, while data() turns one message into
 * the value of each role. A long user message is shortened only when read for display, so the
 * stored row stays whole and remains available through its own role. indexOf() turns a row's id
 * into the position that setKind() takes.
 */
#include "app/ChatRowModel.h"

namespace kestrune {

namespace {

// The user's words as their row shows them: the start of a very long message only, as a
// reopened megabyte froze the bubble's layout as it froze the message field's. The stored
// message, the title and the model keep all of it.
QString shownUserText(const QString &text)
{
    if (text.size() <= ChatRowModel::userTextShown)
        return text;
    qsizetype cut = ChatRowModel::userTextShown;
    // The limit counts UTF-16 units, so it can fall inside a surrogate pair; stepping back one
    // unit drops the whole character instead of leaving half of it.
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("\n\n[\u2026 the rest of this message is not shown here]");
}

} // namespace

ChatRowModel::ChatRowModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ChatRowModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows have no children in a flat list.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString ChatRowModel::kindName(DisplayMessageKind::Type type)
{
    using Type = DisplayMessageKind::Type;
    switch (type) {
    case Type::Text:
        return QStringLiteral("text");
    case Type::ToolCall:
        return QStringLiteral("toolCall");
    case Type::ToolResult:
        return QStringLiteral("toolResult");
    case Type::ToolActivity:
        return QStringLiteral("toolActivity");
    case Type::Plan:
        return QStringLiteral("plan");
    case Type::Reflection:
        return QStringLiteral("reflection");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

QVariant ChatRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const DisplayMessage &row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case RoleRole:
        return messageRoleText(row.role);
    case KindRole:
        return kindName(row.kind.type);
    case IsStreamingRole:
        return row.isStreaming;
    case Qt::DisplayRole:
    case TextRole:
        // Only the user's own messages are shortened; text in other roles passes through whole.
        return row.role == MessageRole::User ? shownUserText(row.kind.text) : row.kind.text;
    case FullTextRole:
        return row.kind.text;
    case NameRole:
        return row.kind.name;
    case InputRole:
        return row.kind.input;
    case ContentRole:
        return row.kind.content;
    case ResultRole:
        // An invalid QVariant tells a result that is absent from one that is present but empty.
        return row.kind.result ? QVariant(*row.kind.result) : QVariant();
    case IsErrorRole:
        return row.kind.isError;
    case IsDoneRole:
        return row.kind.isDone;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatRowModel::roleNames() const
{
    return names();
}

QHash<int, QByteArray> ChatRowModel::names()
{
    // Delegates bind to these strings, so renaming one breaks its bindings without a compile error
    // here.
    return {
        {IdRole, "rowId"},
        {RoleRole, "role"},
        {KindRole, "kind"},
        {IsStreamingRole, "isStreaming"},
        {TextRole, "text"},
        {NameRole, "name"},
        {InputRole, "input"},
        {ContentRole, "content"},
        {ResultRole, "result"},
        {IsErrorRole, "isError"},
        {IsDoneRole, "isDone"},
        {FullTextRole, "fullText"},
    };
}

int ChatRowModel::indexOf(const QUuid &id) const
{
    // A linear search that returns the first match, or -1 when no row has the id.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return i;
    }
    return -1;
}

void ChatRowModel::append(DisplayMessage row)
{
    const int at = int(m_rows.size());
    // The position is announced before the list grows: with 3 rows, the new one is row 3.
    beginInsertRows({}, at, at);
    m_rows.append(std::move(row));
    endInsertRows();
    Q_EMIT countChanged();
}

void ChatRowModel::setRows(QList<DisplayMessage> rows)
{
    // Compared before the move below replaces the old rows.
    const bool countChanges = rows.size() != m_rows.size();
    // A reset makes views discard their state for every row, even when the count stays the same.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

void ChatRowModel::setKind(int row, DisplayMessageKind kind)
{
    // An index of -1 from indexOf() is ignored here.
    if (row < 0 || row >= m_rows.size())
        return;
    // Replaces only the kind; the row's id, role and streaming flag stay as they were.
    m_rows[row].kind = std::move(kind);
    const QModelIndex at = index(row);
    // Naming no roles tells views that all of them may have changed, as one kind feeds several.
    Q_EMIT dataChanged(at, at);
}

} // namespace kestrune
