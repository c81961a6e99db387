/*
 * Serves a list of strings to QML as a flat, single-role list model, with each change wrapped in
 * the begin and end calls that attached views rely on and followed by countChanged.
 */
#include "settings/SetupLogModel.h"

namespace kestrune {

SetupLogModel::SetupLogModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SetupLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant SetupLogModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == LineRole || role == Qt::DisplayRole)
        return m_lines.at(index.row());
    return {};
}

QHash<int, QByteArray> SetupLogModel::roleNames() const
{
    return {{LineRole, "line"}};
}

void SetupLogModel::append(const QString &line)
{
    // The size before the append is the new line's row: with three lines stored, row 3 is
    // announced.
    const int row = int(m_lines.size());
    beginInsertRows({}, row, row);
    m_lines.append(line);
    endInsertRows();
    Q_EMIT countChanged();
}

void SetupLogModel::clear()
{
    // Clearing an empty log resets no view and emits nothing.
    if (m_lines.isEmpty())
        return;
    reset({});
}

void SetupLogModel::reset(const QStringList &lines)
{
    beginResetModel();
    m_lines = lines;
    endResetModel();
    Q_EMIT countChanged();
}

} // namespace kestrune
