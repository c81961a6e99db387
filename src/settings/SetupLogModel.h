#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The set-up log as rows, grown one line at a time, so that a view builds only the row that
// came instead of re-reading the whole log at every line.
class SetupLogModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Browser pane's view model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { LineRole = Qt::UserRole + 1 };

    explicit SetupLogModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList &lines() const { return m_lines; }
    void append(const QString &line);
    void clear();
    void reset(const QStringList &lines);

Q_SIGNALS:
    void countChanged();

private:
    QStringList m_lines;
};

} // namespace kestrune
