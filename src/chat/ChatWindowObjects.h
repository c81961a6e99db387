#pragma once

#include "app/FolderAccessStore.h"
#include "chat/ChatContextItems.h"
#include "chat/ChatModelMenu.h"
#include "chat/ChatServices.h"
#include "chat/ChatViewModel.h"
#include "chat/ChatWindowPin.h"
#include "chat/VoiceChatCoordinator.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QWindow;

namespace kestrune {

class FolderDialogChooser;

// The objects one chat window owns: the chat's view model, the folder store, the dictation
// engine and its coordinator, the model menu, the pin and the context items (attachments and
// folders). Made in C++ with given parts (tests), or by the view itself for the `session` it is
// given (production services and devices). It ties the window to its host, its desktop window
// and the notifications every chat window follows. When it goes, the window is gone for the
// view model too. Main thread.
class ChatWindowObjects : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QVariant session READ session WRITE setSession NOTIFY objectsChanged)
    Q_PROPERTY(kestrune::ChatViewModel *viewModel READ viewModel NOTIFY objectsChanged)
    Q_PROPERTY(kestrune::FolderAccessStore *folderStore READ folderStore NOTIFY objectsChanged)
    Q_PROPERTY(QObject *voiceInput READ voiceInput NOTIFY objectsChanged)
    Q_PROPERTY(kestrune::VoiceChatCoordinator *voice READ voice NOTIFY objectsChanged)
    Q_PROPERTY(kestrune::ChatModelMenu *modelMenu READ modelMenu NOTIFY objectsChanged)
    Q_PROPERTY(kestrune::ChatWindowPin *pin READ pin NOTIFY objectsChanged)
    Q_PROPERTY(kestrune::ChatContextItems *context READ context NOTIFY objectsChanged)
    // The window's controller (a ChatWindowController), told when a new chat starts its
    // conversation; none in a view shown without one.
    Q_PROPERTY(QObject *host READ host WRITE setHost NOTIFY hostChanged)

public:
    // Built by the view: the objects are made once `session` is set (none for a new chat).
    explicit ChatWindowObjects(QObject *parent = nullptr);
    // Built from given parts; `voiceInput` is a VoiceInputManager or an object like it. Takes
    // ownership of `folderStore` and `voiceInput`.
    ChatWindowObjects(
        ChatViewModel::Owner viewModel, FolderAccessStore *folderStore, QObject *voiceInput, QObject *parent = nullptr);
    ~ChatWindowObjects() override;

    void classBegin() override { }
    void componentComplete() override;

    QVariant session() const { return m_session; }
    void setSession(const QVariant &session);
    ChatViewModel *viewModel() const { return m_viewModel.get(); }
    FolderAccessStore *folderStore() const { return m_folderStore; }
    QObject *voiceInput() const { return m_voiceInput; }
    VoiceChatCoordinator *voice() const { return m_voice; }
    ChatModelMenu *modelMenu() const { return m_modelMenu; }
    ChatWindowPin *pin() const { return m_pin; }
    ChatContextItems *context() const { return m_context; }
    QObject *host() const { return m_host; }
    void setHost(QObject *host);

    // The window that hosts the view: marked as a chat window, kept at least 500 x 300, and
    // the folder dialog opens over it.
    Q_INVOKABLE void setHostWindow(QWindow *window);

    // The dynamic property by which a chat window is told from every other window.
    static constexpr const char *chatWindowProperty = "kestruneChatWindow";
    // The window cannot be made smaller than this.
    static constexpr int minimumWidth = 500;
    static constexpr int minimumHeight = 300;

Q_SIGNALS:
    void objectsChanged();
    void hostChanged();
    // The message field takes the focus and the transcript scrolls to its end.
    void focusRequested();

private:
    void build();
    void wire();
    void tellHost();

    QVariant m_session;
    bool m_complete = false;
    ChatViewModel::Owner m_viewModel;
    QPointer<FolderAccessStore> m_folderStore;
    QPointer<QObject> m_voiceInput;
    QPointer<VoiceChatCoordinator> m_voice;
    QPointer<ChatModelMenu> m_modelMenu;
    QPointer<ChatWindowPin> m_pin;
    QPointer<ChatContextItems> m_context;
    QPointer<FolderDialogChooser> m_folderChooser;
    bool m_chooserGiven = false;
    QPointer<QObject> m_host;
};

} // namespace kestrune
