#pragma once

#include "core/SettingsKeys.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace kestrune {

// What the folder chooser shows: the chat window opens its folder dialog with these texts.
struct FolderChoiceRequest {
    QString title;
    QString message;
    QString acceptLabel;
};

// The folders the user granted the agent, in the order granted, kept as plain paths in the
// setting `grantedFolderPaths`. One store per chat window; every store reloads when the setting
// changes, and every change starts from the stored list, so all windows agree. A folder's
// identity is its exact path. Main thread.
class FolderAccessStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window")
    Q_PROPERTY(QList<QUrl> folders READ folders NOTIFY foldersChanged)

public:
    // Shows the folder dialog and yields the folders confirmed, in the dialog's order; nothing on
    // cancel.
    using Chooser = std::function<QCoro::Task<QList<QUrl>>(FolderChoiceRequest)>;

    static constexpr const char *settingKey = SettingsKeys::grantedFolderPaths.data();

    explicit FolderAccessStore(QObject *parent = nullptr);

    QList<QUrl> folders() const { return m_folders; }

    // The chat window installs its dialog here; until then requestAccess chooses nothing.
    void setChooser(Chooser chooser);
    static FolderChoiceRequest choiceRequest();

    // Opens the chooser and adds what the user confirmed.
    Q_INVOKABLE void requestAccess();
    // Adds the directories not yet granted; writes the setting once when anything was added.
    Q_INVOKABLE void addFolders(const QList<QUrl> &urls);
    // Each dropped item is added on its own, as if dropped one by one.
    Q_INVOKABLE void addDropped(const QList<QUrl> &urls);
    // Removes the folder with this path; writes the setting only when the list changed.
    Q_INVOKABLE void remove(const QUrl &url);

    // The stored paths that still exist, as file URLs, in stored order.
    static QList<QUrl> storedFolders();

Q_SIGNALS:
    void foldersChanged();

private:
    QCoro::Task<void> chooseAndAdd();
    void setFolders(const QList<QUrl> &folders);
    static void save(const QList<QUrl> &folders);

    QList<QUrl> m_folders;
    Chooser m_chooser;
};

} // namespace kestrune
