/*
 * Keeps the list of granted folders in step with one setting, which is the real record; the member
 * list is a copy for the view. Adding and removing read the setting afresh, change that list,
 * write it back only if it differs, and then pass it to setFolders, which signals a real change. A
 * change of the setting made elsewhere arrives through the connection in the constructor and ends
 * in the same setFolders.
 */
#include "app/FolderAccessStore.h"

#include "core/UserSettings.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace kestrune {

namespace {

QString key()
{
    return QString::fromLatin1(FolderAccessStore::settingKey);
}

bool isDirectory(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

} // namespace

FolderAccessStore::FolderAccessStore(QObject *parent)
    : QObject(parent)
    , m_folders(storedFolders())
{
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &changedKey) {
        if (changedKey == key())
            setFolders(storedFolders());
    });
}

void FolderAccessStore::setChooser(Chooser chooser)
{
    m_chooser = std::move(chooser);
}

FolderChoiceRequest FolderAccessStore::choiceRequest()
{
    return {QStringLiteral("Grant Folder Access"),
        QStringLiteral("Choose the folders the agent can read and write. You can add more at any time."),
        QStringLiteral("Grant Access")};
}

void FolderAccessStore::requestAccess()
{
    if (m_chooser)
        chooseAndAdd();
}

QCoro::Task<void> FolderAccessStore::chooseAndAdd()
{
    QPointer<FolderAccessStore> self(this);
    // The chooser is called through a local copy, held in the coroutine's frame, so its captures
    // outlive a store destroyed or a chooser replaced while the dialog is open.
    Chooser chooser = m_chooser;
    const FolderChoiceRequest request = choiceRequest();
    QList<QUrl> chosen = co_await chooser(request);
    // The store may be gone by the time the dialog answers; a cancel gives an empty list, which
    // addFolders ignores.
    if (self)
        self->addFolders(chosen);
}

void FolderAccessStore::addFolders(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    // Start from what is stored now, not from this window's copy, so a grant made in another
    // window is kept.
    QList<QUrl> folders = storedFolders();
    QSet<QString> paths;
    for (const QUrl &folder : folders)
        paths.insert(folder.path());
    bool appended = false;
    for (const QUrl &url : urls) {
        // With /a stored, adding the directories /a, /b and /b gives /a, /b and one write: paths
        // grows along with folders, so a repeat within urls is skipped too.
        if (!isDirectory(url) || paths.contains(url.path()))
            continue;
        folders.append(url);
        paths.insert(url.path());
        appended = true;
    }
    if (appended)
        save(folders);
    // Runs even when nothing was appended, since the stored list may differ from this store's
    // copy.
    setFolders(folders);
}

void FolderAccessStore::addDropped(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls)
        addFolders({url});
}

void FolderAccessStore::remove(const QUrl &url)
{
    QList<QUrl> folders = storedFolders();
    const qsizetype before = folders.size();
    folders.removeIf([path = url.path()](const QUrl &folder) { return folder.path() == path; });
    if (folders.size() != before)
        save(folders);
    setFolders(folders);
}

QList<QUrl> FolderAccessStore::storedFolders()
{
    const QVariant stored = UserSettings::instance().value(key());
    // A missing setting, or anything but a list of texts, holds no folders.
    QStringList paths;
    if (stored.typeId() == QMetaType::QStringList)
        paths = stored.toStringList();
    else if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        paths = {stored.toString()}; // an INI file stores a one-item list as plain text
    else if (stored.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : stored.toList()) {
            // One item that is not text voids the whole list, not just that item.
            if (item.typeId() != QMetaType::QString)
                return {};
            paths.append(item.toString());
        }
    }
    QList<QUrl> folders;
    for (const QString &path : paths) {
        if (!path.isEmpty() && QFileInfo::exists(path))
            folders.append(QUrl::fromLocalFile(path));
    }
    return folders;
}

void FolderAccessStore::setFolders(const QList<QUrl> &folders)
{
    if (folders == m_folders)
        return;
    m_folders = folders;
    Q_EMIT foldersChanged();
}

void FolderAccessStore::save(const QList<QUrl> &folders)
{
    QStringList paths;
    for (const QUrl &folder : folders)
        paths.append(folder.path());
    UserSettings::instance().setValue(key(), paths);
}

} // namespace kestrune
