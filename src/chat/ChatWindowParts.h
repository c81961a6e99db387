#pragma once

#include "app/FolderAccessStore.h"
#include "chat/ChatServices.h"
#include "chat/ChatViewModel.h"
#include "chat/VoiceChatCoordinator.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSharedPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QWindow;

namespace kestrune {

class FolderDialogChooser;

// The objects one chat window owns, and what its header, input bar and chip rows ask of C++:
// the chat's view model, the folder store, the dictation engine and its coordinator, the model
// menu, the pin, attaching and dropping. Made in C++ with given parts (tests), or by the view
// itself for the `session` it is given (production services and devices). When it goes, the
// window is gone for the view model too. Main thread.
class ChatWindowParts : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QVariant session READ session WRITE setSession NOTIFY partsChanged)
    Q_PROPERTY(kestrune::ChatViewModel *viewModel READ viewModel NOTIFY partsChanged)
    Q_PROPERTY(kestrune::FolderAccessStore *folderStore READ folderStore NOTIFY partsChanged)
    Q_PROPERTY(QObject *voiceInput READ voiceInput NOTIFY partsChanged)
    Q_PROPERTY(kestrune::VoiceChatCoordinator *voice READ voice NOTIFY partsChanged)
    Q_PROPERTY(QString modelLabel READ modelLabel NOTIFY modelChanged)
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY modelChanged)
    Q_PROPERTY(QString folderHelp READ folderHelp NOTIFY foldersChanged)
    Q_PROPERTY(QVariantList folders READ folderList NOTIFY foldersChanged)
    // [{id, fileName, isImage, isPastedText, path, notSent}]; `notSent` marks an image the
    // chosen provider's format leaves out.
    Q_PROPERTY(QVariantList attachments READ attachmentList NOTIFY attachmentsChanged)
    // What is said under the chips about those images ("" when every image goes).
    Q_PROPERTY(QString unsentImagesNotice READ unsentImagesNotice NOTIFY attachmentsChanged)
    Q_PROPERTY(bool pinned READ isPinned NOTIFY pinnedChanged)
    // Where the attach dialog opens: the user's home folder.
    Q_PROPERTY(QUrl attachFolder READ attachFolder CONSTANT)
    // The window's controller (a ChatWindowController), told when a new chat starts its
    // conversation; none in a view shown without one.
    Q_PROPERTY(QObject *host READ host WRITE setHost NOTIFY hostChanged)

public:
    // Stand-in for the attach dialog in tests: the URLs chosen, none for a cancel.
    using FilePicker = std::function<QList<QUrl>()>;

    // Built by the view: the parts are made once `session` is set (none for a new chat).
    explicit ChatWindowParts(QObject *parent = nullptr);
    // Built from given parts; `voiceInput` is a VoiceInputManager or an object like it. Takes
    // ownership of `folderStore` and `voiceInput`.
    ChatWindowParts(QSharedPointer<ChatViewModel> viewModel, FolderAccessStore *folderStore, QObject *voiceInput,
        QObject *parent = nullptr);
    ~ChatWindowParts() override;

    void classBegin() override { }
    void componentComplete() override;

    QVariant session() const { return m_session; }
    void setSession(const QVariant &session);
    ChatViewModel *viewModel() const { return m_viewModel.data(); }
    QSharedPointer<ChatViewModel> sharedViewModel() const { return m_viewModel; }
    FolderAccessStore *folderStore() const { return m_folderStore; }
    QObject *voiceInput() const { return m_voiceInput; }
    VoiceChatCoordinator *voice() const { return m_voice; }

    QString modelLabel() const;
    QVariantList menuItems() const;
    QString folderHelp() const;
    QVariantList folderList() const;
    QVariantList attachmentList() const;
    QString unsentImagesNotice() const;
    bool isPinned() const;
    static QUrl attachFolder();
    QObject *host() const { return m_host; }
    void setHost(QObject *host);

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

    // A model menu row: stores the choice and has this window re-read it.
    Q_INVOKABLE void selectModel(const QString &providerId, const QString &modelId);
    // The pin button: flips the setting and tells every chat window.
    Q_INVOKABLE void togglePin();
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
    // The window that hosts the view: marked as a chat window, kept at least 500 x 300, and
    // the folder dialog opens over it.
    Q_INVOKABLE void setHostWindow(QWindow *window);

    // The dynamic property by which a chat window is told from every other window.
    static constexpr const char *chatWindowProperty = "kestruneChatWindow";
    // The window cannot be made smaller than this.
    static constexpr int minimumWidth = 500;
    static constexpr int minimumHeight = 300;

Q_SIGNALS:
    void partsChanged();
    void modelChanged();
    void foldersChanged();
    void attachmentsChanged();
    void pinnedChanged();
    void hostChanged();
    // The view opens its attach dialog.
    void attachDialogRequested();
    // The message field takes the focus and the transcript scrolls to its end.
    void focusRequested();

private:
    void build();
    void wire();
    void tellHost();

    QVariant m_session;
    bool m_complete = false;
    QSharedPointer<ChatViewModel> m_viewModel;
    QPointer<FolderAccessStore> m_folderStore;
    QPointer<QObject> m_voiceInput;
    QPointer<VoiceChatCoordinator> m_voice;
    QPointer<FolderDialogChooser> m_folderChooser;
    bool m_chooserGiven = false;
    FilePicker m_filePicker;
    QPointer<QObject> m_host;
};

} // namespace kestrune
