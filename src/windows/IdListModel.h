#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QUuid>

namespace kestrune {

// A list model of values identified by their `id`, brought to a new list by removals, moves,
// insertions and per-row changes, never by a reset: views keep their selection, their scroll
// position and the delegates of unchanged rows across a reload.
template <typename Item> class IdListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    const QList<Item> &items() const { return m_items; }
    int indexOf(const QUuid &id) const
    {
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (m_items[i].id == id)
                return int(i);
        }
        return -1;
    }

protected:
    void sync(const QList<Item> &target)
    {
        QSet<QUuid> wanted;
        wanted.reserve(target.size());
        for (const Item &item : target)
            wanted.insert(item.id);
        for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
            if (wanted.contains(m_items[i].id))
                continue;
            const qsizetype last = i;
            while (i > 0 && !wanted.contains(m_items[i - 1].id))
                --i;
            beginRemoveRows({}, int(i), int(last));
            m_items.remove(i, last - i + 1);
            endRemoveRows();
        }
        for (qsizetype i = 0; i < target.size(); ++i) {
            if (i == m_items.size()) {
                // Everything left is new: one insertion for the whole tail.
                beginInsertRows({}, int(i), int(target.size() - 1));
                m_items.append(target.mid(i));
                endInsertRows();
                return;
            }
            if (m_items[i].id != target[i].id) {
                qsizetype from = -1;
                for (qsizetype k = i + 1; k < m_items.size(); ++k) {
                    if (m_items[k].id == target[i].id) {
                        from = k;
                        break;
                    }
                }
                if (from < 0) {
                    beginInsertRows({}, int(i), int(i));
                    m_items.insert(i, target[i]);
                    endInsertRows();
                    continue;
                }
                beginMoveRows({}, int(from), int(from), {}, int(i));
                m_items.move(from, i);
                endMoveRows();
            }
            if (!(m_items[i] == target[i])) {
                m_items[i] = target[i];
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
        }
    }

    QList<Item> m_items;
};

} // namespace kestrune
