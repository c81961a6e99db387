#include "chat/TranscriptModel.h"

#include "chat/ChatRowModel.h"
#include "chat/ChatViewModel.h"

namespace kestrune {

TranscriptModel::TranscriptModel(QObject *parent)
    : QAbstractListModel(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &TranscriptModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &TranscriptModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &TranscriptModel::countChanged);
}

void TranscriptModel::setViewModel(ChatViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    beginResetModel();
    if (m_viewModel)
        disconnect(m_viewModel, nullptr, this, nullptr);
    if (m_rows)
        disconnect(m_rows, nullptr, this, nullptr);
    m_viewModel = viewModel;
    m_rows = viewModel ? viewModel->rows() : nullptr;
    m_transient = viewModel && viewModel->isStreaming();
    m_transientHasText = viewModel && !viewModel->streamingTextShown().isEmpty();
    if (m_rows) {
        // The conversation's rows keep their indices: the transient row is always last.
        connect(m_rows, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) { beginInsertRows({}, first, last); });
        connect(m_rows, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
        connect(m_rows, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { beginRemoveRows({}, first, last); });
        connect(m_rows, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
        connect(m_rows, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(m_rows, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
        connect(m_rows, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                Q_EMIT dataChanged(index(from.row()), index(to.row()), roles);
            });
    }
    if (m_viewModel) {
        connect(m_viewModel, &ChatViewModel::isStreamingChanged, this, &TranscriptModel::followStreaming);
        connect(m_viewModel, &ChatViewModel::streamingTextChanged, this, &TranscriptModel::followStreamingText);
    }
    endResetModel();
    Q_EMIT viewModelChanged();
}

int TranscriptModel::sourceCount() const
{
    return m_rows ? m_rows->rowCount() : 0;
}

int TranscriptModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : sourceCount() + (m_transient ? 1 : 0);
}

QString TranscriptModel::transientKind() const
{
    if (!m_transient)
        return {};
    return m_transientHasText ? QStringLiteral("streaming") : QStringLiteral("thinking");
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    if (index.row() < sourceCount())
        return m_rows->data(m_rows->index(index.row()), role);
    switch (role) {
    case ChatRowModel::IdRole:
    case ChatRowModel::KindRole:
        return transientKind();
    case ChatRowModel::RoleRole:
        return QStringLiteral("assistant");
    case ChatRowModel::IsStreamingRole:
        return true;
    case ChatRowModel::IsErrorRole:
    case ChatRowModel::IsDoneRole:
        return false;
    case ChatRowModel::ResultRole:
        return {};
    default:
        return QString(); // the reply itself is read from the view model as it grows
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return ChatRowModel::names();
}

void TranscriptModel::followStreaming()
{
    const bool streaming = m_viewModel && m_viewModel->isStreaming();
    if (streaming == m_transient)
        return;
    const int at = sourceCount();
    if (streaming) {
        beginInsertRows({}, at, at);
        m_transient = true;
        m_transientHasText = !m_viewModel->streamingTextShown().isEmpty();
        endInsertRows();
    } else {
        beginRemoveRows({}, at, at);
        m_transient = false;
        m_transientHasText = false;
        endRemoveRows();
    }
}

void TranscriptModel::followStreamingText()
{
    const bool hasText = m_viewModel && !m_viewModel->streamingTextShown().isEmpty();
    if (!m_transient || hasText == m_transientHasText)
        return;
    m_transientHasText = hasText;
    const QModelIndex at = index(sourceCount());
    Q_EMIT dataChanged(at, at, {ChatRowModel::IdRole, ChatRowModel::KindRole});
}

} // namespace kestrune
