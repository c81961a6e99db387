#pragma once

#include "app/DisplayMessage.h"

#include <QAbstractListModel>
#include <QList>

namespace kestrune {

// The rows of a transcript as a list model: one role per field of DisplayMessage and of its
// kind. A row changed in place is one dataChanged; the whole list replaced is one reset.
class ChatRowModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        RoleRole, // "user", "assistant", "tool", "system"
        KindRole, // "text", "toolCall", "toolResult", "toolActivity", "plan", "reflection"
        IsStreamingRole,
        TextRole, // a user's text only as far as userTextShown
        NameRole,
        InputRole,
        ContentRole,
        ResultRole, // a string, or null while a tool activity has none
        IsErrorRole,
        IsDoneRole,
        FullTextRole, // the whole text, for copying
    };
    Q_ENUM(Role)

    explicit ChatRowModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<DisplayMessage> &rows() const { return m_rows; }
    const DisplayMessage &at(int row) const { return m_rows.at(row); }
    // The first row with `id`, or -1.
    int indexOf(const QUuid &id) const;

    void append(DisplayMessage row);
    void setRows(QList<DisplayMessage> rows);
    void setKind(int row, DisplayMessageKind kind);

    static QString kindName(DisplayMessageKind::Type type);
    // A user's row shows at most this much of its text (TextRole).
    static constexpr qsizetype userTextShown = 10000;
    // The role names, shared with the transcript's list of these rows.
    static QHash<int, QByteArray> names();

Q_SIGNALS:
    void countChanged();

private:
    QList<DisplayMessage> m_rows;
};

} // namespace kestrune
