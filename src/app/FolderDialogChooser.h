#pragma once

#include "app/FolderAccessStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QQmlEngine;
class QWindow;

namespace kestrune {

// The folder chooser the chat window installs in its FolderAccessStore: the QML folder dialog,
// modal over the window, with the grant texts.
class FolderDialogChooser : public QObject {
    Q_OBJECT
public:
    FolderDialogChooser(QQmlEngine &engine, QWindow *parentWindow, QObject *parent = nullptr);

    FolderAccessStore::Chooser chooser();
    // The dialog while it is open.
    QObject *dialog() const { return m_dialog; }

    // Called by the dialog with the folders confirmed, none on cancel.
    Q_INVOKABLE void finish(const QList<QUrl> &folders);

Q_SIGNALS:
    void finished();

private:
    QCoro::Task<QList<QUrl>> choose(FolderChoiceRequest request);

    QQmlEngine &m_engine;
    QPointer<QWindow> m_parentWindow;
    QPointer<QObject> m_dialog;
    QList<QUrl> m_chosen;
};

} // namespace kestrune
