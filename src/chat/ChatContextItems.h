#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace kestrune {

class ChatViewModel;
class FolderAccessStore;

// What one chat window is given beside the typed text, as its chip rows show it: the attached
// files, images and long pastes of the message, and the folders granted to the agent. It takes
// them from the attach dialog, from drops, and from pastes into the message field. Main thread.
class ChatContextItems : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A chat window makes its context items")
    Q_PROPERTY(QString folderHelp READ folderHelp NOTIFY foldersChanged)
    Q_PROPERTY(QVariantList folders READ folderList NOTIFY foldersChanged)
    // [{id, fileName, isImage, isPastedText, path, notSent}]; `notSent` marks an image the
    // chosen provider's format leaves out.
    Q_PROPERTY(QVariantList attachments READ attachmentList NOTIFY attachmentsChanged)
    // What is said under the chips about those images ("" when every image goes).
    Q_PROPERTY(QString unsentImagesNotice READ unsentImagesNotice NOTIFY attachmentsChanged)
    // Where the attach dialog opens: the user's home folder.
    Q_PROPERTY(QUrl attachFolder READ attachFolder CONSTANT)

public:
    // Stand-in for the attach dialog in tests: the URLs chosen, none for a cancel.
    using FilePicker = std::function<QList<QUrl>()>;

    ChatContextItems(ChatViewModel *viewModel, FolderAccessStore *folderStore, QObject *parent = nullptr);

    QString folderHelp() const;
    QVariantList folderList() const;
    QVariantList attachmentList() const;
    QString unsentImagesNotice() const;
    static QUrl attachFolder();

    // The hover help of the folder button for `count` granted folders.
    static QString folderHelpText(int count);
    // Whether a local path names a directory now (application bundles included); anything
    // else, a missing path too, is a file.
    static bool isFolder(const QUrl &url);
    struct Split {
        QList<QUrl> folders;
        QList<QUrl> files;
    };
    // Folders and files apart, each in the given order.
    static Split splitFoldersAndFiles(const QList<QUrl> &urls);

    void setFilePicker(FilePicker picker) { m_filePicker = std::move(picker); }

    // The attach button: the picker when one is set, else the view's dialog.
    Q_INVOKABLE void attach();
    // What the attach dialog confirmed: files become attachments, then folders are granted.
    Q_INVOKABLE void attachChosen(const QList<QUrl> &urls);
    // The attach dialog did not open (`hadWindow`: although the view had its window): the
    // chat says so and how to attach all the same, and the log keeps it.
    Q_INVOKABLE void attachDialogFailed(bool hadWindow);
    // A paste of an image alone (a screenshot, an image copied in a browser) into the message
    // field: the image is kept as a PNG file of its own and attached, and true returned. A
    // clipboard that holds text, or no image, is left to the field.
    Q_INVOKABLE bool pasteImage();
    // Items dropped on the window, one by one in order: a folder is granted, a file attached;
    // addresses that are not local files are passed over. Whether any was a local file.
    Q_INVOKABLE bool handleDroppedUrls(const QList<QUrl> &urls);
    Q_INVOKABLE void removeFolder(const QUrl &url);
    Q_INVOKABLE void removeAttachment(const QString &id);
    // A paste into the message field, from the clipboard or (`selection`) the primary
    // selection: when it would make the field too long it is attached as a pasted text and
    // true returned; otherwise the field pastes it itself.
    Q_INVOKABLE bool pasteIfLong(bool selection);

Q_SIGNALS:
    void foldersChanged();
    void attachmentsChanged();
    // The view opens its attach dialog.
    void attachDialogRequested();

private:
    QPointer<ChatViewModel> m_viewModel;
    QPointer<FolderAccessStore> m_folderStore;
    FilePicker m_filePicker;
};

} // namespace kestrune
