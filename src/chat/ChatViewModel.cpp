#include "chat/ChatViewModel.h"

#include "app/AppState.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/SessionManager.h"

namespace kestrune {

namespace {

QString selectedProvider()
{
    return UserSettings::instance().string(
        QString(SettingsKeys::selectedProvider), QString::fromLatin1(AppState::defaultProviderId));
}

QString selectedModel()
{
    return UserSettings::instance().string(
        QString(SettingsKeys::selectedModel), QString::fromLatin1(AppState::defaultModelId));
}

// The view models whose window has closed while a run of theirs goes on.
QList<ChatViewModel *> &released()
{
    static QList<ChatViewModel *> models;
    return models;
}

} // namespace

ChatViewModel::Owner ChatViewModel::create(std::optional<ConversationSession> session, ChatServices services)
{
    // A second model of the same conversation would show the question without its growing
    // reply, and its send would store a turn inside the one still being answered.
    if (session) {
        if (Owner running = takeReleased(session->id))
            return running;
    }
    Owner model(new ChatViewModel(std::move(services)));
    if (session) {
        model->m_conversation->reopen(*session);
        model->m_rows->setRows(DisplayMessage::rowsOf(model->m_conversation->sessionManager()->currentMessages()));
    }
    model->refreshEmptyState();
    return model;
}

void ChatViewModel::Release::operator()(ChatViewModel *model) const
{
    if (!model)
        return;
    if (!model->m_runs->hasLiveRuns()) {
        delete model;
        return;
    }
    // Its runs hold no reference: they are the model's parts, which it must outlive. Deleted
    // later, since the last run's task is still on its way out when it says so.
    released().append(model);
    model->m_releaseWhenIdle = connect(model->m_runs, &ChatRunController::idle, model, [model] {
        released().removeOne(model);
        disconnect(model->m_releaseWhenIdle);
        model->deleteLater();
    });
}

ChatViewModel::Owner ChatViewModel::takeReleased(const QUuid &sessionId)
{
    QList<ChatViewModel *> &models = released();
    for (qsizetype i = 0; i < models.size(); ++i) {
        ChatViewModel *model = models.at(i);
        const std::optional<ConversationSession> &session = model->m_conversation->session();
        if (!session || session->id != sessionId)
            continue;
        models.removeAt(i);
        disconnect(model->m_releaseWhenIdle);
        model->m_runs->windowReopened();
        return Owner(model);
    }
    return {};
}

ChatViewModel::ChatViewModel(ChatServices services)
    : m_services(std::move(services))
    , m_rows(new ChatRowModel(this))
    , m_composer(new ChatComposer(this))
    , m_arming(new ApprovalArming(this))
    , m_currentProviderId(selectedProvider())
    , m_currentModelId(selectedModel())
{
    m_emptyState = new ChatEmptyState(m_services.database, m_services.loadKey, this);
    m_conversation = new ChatConversation(m_services.database, m_services.announceTitle, this);
    connect(m_conversation, &ChatConversation::failed, this, &ChatViewModel::showError);
    connect(m_conversation, &ChatConversation::failureCleared, this, [this](const QString &text) {
        if (m_errorMessage == text)
            setErrorMessage(std::nullopt);
    });
    // The session list is loaded before anyone listens.
    if (const QString error = m_conversation->sessionManager()->lastError(); !error.isEmpty())
        setErrorMessage(error);
    connect(m_conversation, &ChatConversation::dropped, this, &ChatViewModel::onConversationDropped);
    ChatRunController::Services runServices;
    runServices.database = m_services.database;
    runServices.appState = m_services.appState;
    runServices.mcpTools = m_services.mcpTools;
    m_runs = new ChatRunController(std::move(runServices), m_rows, m_conversation, this);
    wireParts();
}

ChatViewModel::~ChatViewModel()
{
    released().removeOne(this);
}

void ChatViewModel::wireParts()
{
    // Connected before any view binds to the runs: the moment starts before the views hear of
    // the new call.
    connect(m_runs, &ChatRunController::pendingConfirmationChanged, this,
        [this] { m_arming->show(m_runs->pendingToolUseId()); });
    connect(m_runs, &ChatRunController::failed, this, &ChatViewModel::showError);
    connect(&UserSettings::instance(), &UserSettings::changed, this, &ChatViewModel::reloadModelSelection);
    connect(this, &ChatViewModel::currentProviderIdChanged, this, &ChatViewModel::refreshEmptyState);
}

void ChatViewModel::onConversationDropped()
{
    m_runs->conversationDropped();
    m_rows->setRows({});
    refreshEmptyState();
}

void ChatViewModel::showError(const QString &text)
{
    setErrorMessage(text);
}

void ChatViewModel::setErrorMessage(std::optional<QString> text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = std::move(text);
    Q_EMIT errorMessageChanged();
}

void ChatViewModel::clearError()
{
    setErrorMessage(std::nullopt);
}

void ChatViewModel::reloadModelSelection()
{
    const QString provider = selectedProvider();
    const QString model = selectedModel();
    if (provider != m_currentProviderId) {
        m_currentProviderId = provider;
        Q_EMIT currentProviderIdChanged();
    }
    if (model != m_currentModelId) {
        m_currentModelId = model;
        Q_EMIT currentModelIdChanged();
    }
}

void ChatViewModel::send()
{
    if (!m_composer->hasContent() || m_runs->isBusy())
        return;
    const QString providerId = m_currentProviderId;
    const QString modelId = m_currentModelId;
    // Cleared before anything is stored, so a failure to store the message shows.
    setErrorMessage(std::nullopt);

    const ConversationSession session = m_conversation->ensureSession(providerId, modelId);
    const ChatComposer::Composed composed = m_composer->compose(providerId);
    const std::optional<Message> message = m_conversation->addUserMessage(composed.blocks);
    // Refused: what was typed and attached stays to be sent again, and the banner says why.
    if (!message)
        return;
    DisplayMessage userRow;
    userRow.id = message->id;
    userRow.role = MessageRole::User;
    userRow.kind = DisplayMessageKind::makeText(composed.displayText);
    m_rows->append(std::move(userRow));
    m_composer->clearSent(session.id);
    m_runs->beginTurn(session, message->createdAt, message->id, composed.titleText);

    QString reason;
    ModelProviderPtr provider = m_services.providerFor ? m_services.providerFor(providerId, &reason) : nullptr;
    if (!provider) {
        setErrorMessage(reason.isEmpty() ? QStringLiteral("No API key configured for ") + providerId
                    + QStringLiteral(". Go to Settings > Model.")
                                         : reason);
        return;
    }
    m_runs->start(std::move(provider), modelId, session, composed.text);
}

void ChatViewModel::approve()
{
    if (m_arming->mayAllow(m_runs->pendingToolUseId()))
        m_runs->approve();
}

void ChatViewModel::windowClosed()
{
    m_composer->discardPastedImages();
    m_runs->windowClosed();
}

} // namespace kestrune
