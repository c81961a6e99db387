#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class ChatRowModel;
class ChatViewModel;

// The rows a chat's transcript lists: the conversation's rows, then, while a run streams, one
// transient row, kind "thinking" (the typing dots) until text arrives and "streaming" (the reply
// so far) after. As a row of the list rather than its footer, the reply keeps the list's rows
// built around it however long it grows, and when its text becomes a stored row that row is
// inserted before it, so the rows in view and their place stay as they were. Main thread.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::ChatViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    explicit TranscriptModel(QObject *parent = nullptr);

    ChatViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(ChatViewModel *viewModel);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The kind of the transient row now: "thinking", "streaming", or "" while none is listed.
    QString transientKind() const;

Q_SIGNALS:
    void viewModelChanged();
    void countChanged();

private:
    int sourceCount() const;
    void followStreaming();
    void followStreamingText();

    QPointer<ChatViewModel> m_viewModel;
    QPointer<ChatRowModel> m_rows;
    bool m_transient = false;
    bool m_transientHasText = false;
};

} // namespace kestrune
