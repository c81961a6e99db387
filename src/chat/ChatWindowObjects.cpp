#include "chat/ChatWindowObjects.h"

#include "app/ChatWindowController.h"
#include "app/FolderAccessStore.h"
#include "app/FolderDialogChooser.h"
#include "app/NotificationCenter.h"
#include "app/UiEngine.h"
#include "app/VoiceInputManager.h"
#include "app/WindowPlacement.h"
#include "chat/ChatViewModel.h"
#include "chat/VoiceChatCoordinator.h"
#include "core/ConversationSession.h"

#include <QGuiApplication>
#include <QWindow>

namespace kestrune {

ChatWindowObjects::ChatWindowObjects(QObject *parent)
    : QObject(parent)
{
}

ChatWindowObjects::ChatWindowObjects(
    ChatViewModel::Owner viewModel, FolderAccessStore *folderStore, QObject *voiceInput, QObject *parent)
    : QObject(parent)
    , m_viewModel(std::move(viewModel))
    , m_folderStore(folderStore)
    , m_voiceInput(voiceInput)
{
    m_complete = true;
    m_chooserGiven = true;
    if (folderStore)
        folderStore->setParent(this);
    if (voiceInput)
        voiceInput->setParent(this);
    wire();
}

ChatWindowObjects::~ChatWindowObjects()
{
    // The run may outlive the window (its view model is released, not deleted, until the run
    // ends); it must not wait for an answer nobody can give.
    if (m_viewModel)
        m_viewModel->windowClosed();
}

void ChatWindowObjects::setSession(const QVariant &session)
{
    if (m_viewModel)
        return; // the conversation of a window is fixed once its objects exist
    m_session = session;
}

void ChatWindowObjects::componentComplete()
{
    m_complete = true;
    if (!m_viewModel)
        build();
}

void ChatWindowObjects::build()
{
    std::optional<ConversationSession> session;
    if (m_session.canConvert<ConversationSession>()
        && m_session.metaType() == QMetaType::fromType<ConversationSession>())
        session = m_session.value<ConversationSession>();
    m_folderStore = new FolderAccessStore(this);
    m_voiceInput = new VoiceInputManager(this);
    // The view model last, once the window's other parts are there.
    m_viewModel = ChatViewModel::create(std::move(session));
    wire();
    Q_EMIT objectsChanged();
}

void ChatWindowObjects::wire()
{
    ChatViewModel *vm = m_viewModel.get();
    m_modelMenu = new ChatModelMenu(vm, this);
    m_pin = new ChatWindowPin(this);
    m_context = new ChatContextItems(vm, m_folderStore, this);
    if (vm) {
        connect(vm->conversation(), &ChatConversation::sessionChanged, this, &ChatWindowObjects::tellHost);
        m_voice = new VoiceChatCoordinator(vm, m_voiceInput, this);
    }

    auto &center = NotificationCenter::defaultCenter();
    center.addObserver(NotificationCenter::prefillChat, this, [this](const Notification &notification) {
        // Only a text fills the field; any other object is ignored.
        const std::optional<QString> text = notification.textObject();
        if (!text || !m_viewModel)
            return;
        m_viewModel->composer()->setInputText(*text);
        Q_EMIT focusRequested();
    });
    // Any chat window coming to the front puts every chat window's caret back in its field.
    // (A program without a GUI has no focus window to follow.)
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
            if (window && window->property(chatWindowProperty).toBool())
                Q_EMIT focusRequested();
        });
    }
}

void ChatWindowObjects::setHost(QObject *host)
{
    if (m_host == host)
        return;
    m_host = host;
    Q_EMIT hostChanged();
    tellHost();
}

void ChatWindowObjects::tellHost()
{
    // Without this the window of a new chat would not know the conversation it started: it
    // would keep its default title, and opening that conversation would open a second window.
    auto *controller = qobject_cast<ChatWindowController *>(m_host);
    if (controller && m_viewModel && m_viewModel->conversation()->session())
        controller->adoptConversation(*m_viewModel->conversation()->session());
}

void ChatWindowObjects::setHostWindow(QWindow *window)
{
    if (!window)
        return;
    window->setProperty(chatWindowProperty, true);
    // No larger than the screen it opens on leaves room for: there the screen wins.
    window->setMinimumSize(WindowPlacement::fitted(QSize(minimumWidth, minimumHeight),
        WindowPlacement::areaFor(window->geometry()), WindowPlacement::frameOf(window)));
    if (m_chooserGiven || m_folderChooser || !m_folderStore)
        return;
    m_folderChooser = new FolderDialogChooser(UiEngine::shared(), window, this);
    m_folderStore->setChooser(m_folderChooser->chooser());
}

} // namespace kestrune
