#include "chat/ChatViewModel.h"

#include "agent/AgentRuntime.h"
#include "agent/HistoryCompaction.h"
#include "agent/SystemPromptBuilder.h"
#include "agent/ToolCallPairing.h"
#include "agent/ToolExecutor.h"
#include "app/AppState.h"
#include "app/NotificationCenter.h"
#include "chat/GreetingProvider.h"
#include "chat/UnsentImages.h"
#include "core/AsyncStream.h"
#include "core/CancellationToken.h"
#include "core/Delay.h"
#include "core/Graphemes.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/ThreadPoolTask.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/PastedImages.h"
#include "persistence/SessionManager.h"
#include "persistence/SessionStore.h"
#include "persistence/SqliteConnection.h"
#include "persistence/TaskRunRecorder.h"
#include "persistence/TaskRunStore.h"

#include <QRegularExpression>

namespace kestrune {

namespace {

const QString kNewConversation = QStringLiteral("New conversation");
// The result of a call that never ran, as the model reads it in the next request.
const QString kStoppedByUser = QStringLiteral("Stopped by user.");
const QString kNotRun = QStringLiteral("Not run: the run ended before this call.");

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

} // namespace

// One run's own handles: stopping it must not touch a run started after it.
struct ChatViewModel::Run {
    CancellationToken token;
    std::optional<AsyncStream<AgentEvent>> events;
    std::unique_ptr<TaskRunRecorder> recorder;
};

struct ChatViewModel::RunInputs {
    ModelProviderPtr provider;
    QString model;
    QList<Message> messages;
    std::optional<QString> systemPrompt;
    QUuid sessionId;
};

QSharedPointer<ChatViewModel> ChatViewModel::create(std::optional<ConversationSession> session, ChatServices services)
{
    QSharedPointer<ChatViewModel> model(new ChatViewModel(std::move(session), std::move(services)));
    model->refreshEmptyState();
    return model;
}

ChatViewModel::ChatViewModel(std::optional<ConversationSession> session, ChatServices services)
    : m_services(std::move(services))
    , m_rows(new ChatRowModel(this))
    , m_currentProviderId(selectedProvider())
    , m_currentModelId(selectedModel())
    , m_greeting(GreetingProvider().greeting())
{
    m_sessionManager = new SessionManager(m_services.database, this);
    const auto showManagerError = [this] {
        const QString error = m_sessionManager->lastError();
        if (!error.isEmpty())
            setErrorMessage(error);
    };
    connect(m_sessionManager, &SessionManager::lastErrorChanged, this, showManagerError);
    showManagerError(); // the session list is loaded before anyone listens
    connect(m_sessionManager, &SessionManager::sessionsDropped, this, &ChatViewModel::dropConversation);
    // Quitting mid-reply keeps the reply as far as it came, as Stop does, and ends the run.
    NotificationCenter::defaultCenter().addObserver(
        NotificationCenter::applicationWillTerminate, this, [this](const Notification &) {
            if (m_run)
                stopRun(quitReason());
        });
    installRuntime(new AgentRuntime(ToolExecutor::makeDefault(), this));
    connect(&UserSettings::instance(), &UserSettings::changed, this, &ChatViewModel::reloadModelSelection);
    connect(this, &ChatViewModel::currentProviderIdChanged, this, &ChatViewModel::refreshEmptyState);
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::dismissedTipIds)
            onDismissedTipsChanged();
    });

    if (session) {
        m_session = session;
        m_sessionManager->setCurrentSession(session);
        // One read: the manager's current messages are the rows' source too.
        m_sessionManager->loadMessages(session->id);
        m_rows->setRows(DisplayMessage::rowsOf(m_sessionManager->currentMessages()));
    }
}

ChatViewModel::~ChatViewModel()
{
    m_lifetime.cancel();
    discardPastedImages();
}

void ChatViewModel::dropConversation()
{
    // Every conversation was deleted: this one is gone too, and the next send starts anew.
    if (!m_session)
        return;
    m_session.reset();
    m_events.titleAtStart.reset();
    m_rows->setRows({});
    Q_EMIT sessionChanged();
    refreshEmptyState();
}

bool ChatViewModel::hasPendingConfirmation() const
{
    return m_agentRuntime && m_agentRuntime->hasPendingConfirmation();
}

std::optional<AgentRuntime::PendingToolConfirmation> ChatViewModel::pendingConfirmation() const
{
    return m_agentRuntime ? m_agentRuntime->pendingConfirmation() : std::nullopt;
}

void ChatViewModel::setInputText(const QString &text)
{
    if (m_inputText == text)
        return;
    m_inputText = text;
    Q_EMIT inputTextChanged();
}

void ChatViewModel::setStreaming(bool streaming)
{
    if (m_isStreaming == streaming)
        return;
    m_isStreaming = streaming;
    Q_EMIT isStreamingChanged();
}

void ChatViewModel::setStreamingText(std::optional<QString> text)
{
    if (m_streamingText == text)
        return;
    m_streamingText = std::move(text);
    Q_EMIT streamingTextChanged();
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

void ChatViewModel::setTaskJustCompleted(bool done)
{
    if (m_taskJustCompleted == done)
        return;
    m_taskJustCompleted = done;
    Q_EMIT taskJustCompletedChanged();
}

void ChatViewModel::renewScrollToken()
{
    m_scrollToken = QUuid::createUuid();
    Q_EMIT scrollTokenChanged();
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

void ChatViewModel::addAttachments(const QList<QUrl> &urls)
{
    bool added = false;
    for (const QUrl &url : urls) {
        const bool known = std::any_of(m_attachments.cbegin(), m_attachments.cend(),
            [&](const ChatAttachment &attachment) { return attachment.url == url; });
        if (known)
            continue;
        if (auto attachment = ChatAttachment::make(url)) {
            m_attachments.append(std::move(*attachment));
            added = true;
        }
    }
    if (added)
        Q_EMIT attachmentsChanged();
}

void ChatViewModel::attachPastedText(QString text)
{
    if (text.isEmpty())
        return;
    m_attachments.append(ChatAttachment::pasted(std::move(text)));
    Q_EMIT attachmentsChanged();
}

bool ChatViewModel::attachPastedImage(const QString &path)
{
    std::optional<ChatAttachment> attachment = ChatAttachment::make(QUrl::fromLocalFile(path));
    if (!attachment)
        return false;
    attachment->pastedImage = true;
    PastedImages::hold(path);
    m_attachments.append(std::move(*attachment));
    Q_EMIT attachmentsChanged();
    return true;
}

void ChatViewModel::removeAttachment(const QUuid &id)
{
    if (m_attachments.removeIf([&](const ChatAttachment &attachment) {
            if (attachment.id != id)
                return false;
            if (attachment.pastedImage)
                PastedImages::discard(attachment.url.toLocalFile());
            return true;
        })
        > 0)
        Q_EMIT attachmentsChanged();
}

bool ChatViewModel::discardPastedImages()
{
    return m_attachments.removeIf([](const ChatAttachment &attachment) {
        if (attachment.pastedImage)
            PastedImages::discard(attachment.url.toLocalFile());
        return attachment.pastedImage;
    }) > 0;
}

QString ChatViewModel::autoTitle(const QString &text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+"));
    QString flat = text;
    flat.replace(lineBreaks, QStringLiteral(" "));
    return Graphemes::truncated(flat, titleLength, QStringLiteral("..."));
}

void ChatViewModel::send()
{
    const QString typed = m_inputText.trimmed();
    if (typed.isEmpty() && m_attachments.isEmpty())
        return;
    if (m_isStreaming || m_run)
        return;
    const QString providerId = m_currentProviderId;
    const QString modelId = m_currentModelId;
    // Cleared before anything is stored, so a failure to store the message shows.
    setErrorMessage(std::nullopt);

    if (!m_session) {
        m_session = m_sessionManager->createSession(providerId, modelId);
        m_sessionManager->setCurrentSession(m_session);
        m_sessionManager->loadMessages(m_session->id);
        Q_EMIT sessionChanged();
    }
    const ConversationSession session = *m_session;

    // Pasted texts follow the typed one, each as its own paragraph.
    QStringList paragraphs;
    if (!typed.isEmpty())
        paragraphs.append(typed);
    QList<ChatAttachment> files;
    QList<ChatAttachment> images;
    for (const ChatAttachment &attachment : std::as_const(m_attachments)) {
        if (attachment.pastedText)
            paragraphs.append(*attachment.pastedText);
        else
            (attachment.isImage ? images : files).append(attachment);
    }
    const QString text = paragraphs.join(QStringLiteral("\n\n"));

    QList<ContentBlock> blocks;
    if (files.isEmpty()) {
        if (!text.isEmpty())
            blocks.append(TextBlock {text});
    } else {
        QStringList paths;
        for (const ChatAttachment &file : std::as_const(files))
            paths.append(file.url.toLocalFile());
        const QString joined = paths.join(u'\n');
        blocks.append(TextBlock {text.isEmpty() ? QStringLiteral("The user attached these files:\n") + joined
                    + QStringLiteral("\n\nPlease read and process them.")
                                                : text + QStringLiteral("\n\n[Attached files:\n") + joined + u']'});
    }
    const bool hadText = !blocks.isEmpty();
    for (const ChatAttachment &image : std::as_const(images)) {
        if (auto data = image.readImage())
            blocks.append(ImageBlock {data->mediaType, QString::fromLatin1(data->bytes.toBase64()), image.fileName});
    }
    if (!images.isEmpty() && !hadText)
        blocks.prepend(TextBlock {QStringLiteral("The user attached these images. Please analyze them.")});

    QString displayText = typed;
    if (!m_attachments.isEmpty()) {
        // Images the provider's format leaves out are named apart: the row must not read as
        // if the model saw them.
        QStringList names;
        for (const ChatAttachment &attachment : std::as_const(m_attachments)) {
            if (!UnsentImages::isUnsent(providerId, attachment))
                names.append(attachment.fileName);
        }
        QStringList lines;
        if (!typed.isEmpty())
            lines.append(typed);
        if (!names.isEmpty())
            lines.append(u'[' + names.join(QStringLiteral(", ")) + u']');
        if (const QString unsent = UnsentImages::rowLine(providerId, m_attachments); !unsent.isEmpty())
            lines.append(unsent);
        displayText = lines.join(u'\n');
    }

    Message message = Message::make(session.id, MessageRole::User, blocks);
    // A run stamps its messages one after another, possibly a little ahead of the clock: a
    // message sent right after it must still come after them in the stored order.
    if (const QList<Message> &stored = m_sessionManager->currentMessages(); !stored.isEmpty()
        && stored.constLast().sessionId == session.id && message.createdAt <= stored.constLast().createdAt)
        message.createdAt = stored.constLast().createdAt.addMSecs(1);
    m_sessionManager->addMessage(message);
    DisplayMessage userRow;
    userRow.id = message.id;
    userRow.role = MessageRole::User;
    userRow.kind = DisplayMessageKind::makeText(displayText);
    appendRow(std::move(userRow));
    m_events = EventState();
    m_events.titleAtStart = session.title;
    m_events.transcript = RunTranscript(session.id, message.createdAt);

    setInputText(QString());
    if (!m_attachments.isEmpty()) {
        for (const ChatAttachment &attachment : std::as_const(m_attachments)) {
            if (attachment.pastedImage)
                PastedImages::keepWithSession(attachment.url.toLocalFile(), session.id);
        }
        m_attachments.clear();
        Q_EMIT attachmentsChanged();
    }
    setTaskJustCompleted(false);
    renewScrollToken();

    QString reason;
    ModelProviderPtr provider = m_services.providerFor ? m_services.providerFor(providerId, &reason) : nullptr;
    if (!provider) {
        setErrorMessage(reason.isEmpty() ? QStringLiteral("No API key configured for ") + providerId
                    + QStringLiteral(". Go to Settings > Model.")
                                         : reason);
        return;
    }

    setStreaming(true);
    setStreamingText(QString());
    Q_EMIT streamingTextReset();
    if (m_services.appState)
        m_services.appState->setActiveStreamingCount(m_services.appState->activeStreamingCount() + 1);

    RunInputs inputs;
    inputs.provider = provider;
    inputs.model = modelId;
    // Made acceptable after the cut: compaction may drop a call whose result it keeps.
    inputs.messages
        = requestHistory(compactHistory(m_sessionManager->fetchMessages(session.id), defaultCompactionTokenBudget,
                             defaultCharactersPerToken, defaultToolResultsKept),
            kNotRun);
    inputs.systemPrompt = buildSystemPrompt(session.systemPrompt, latestUserText(inputs.messages));
    inputs.sessionId = session.id;

    auto run = std::make_shared<Run>();
    run->recorder = std::make_unique<TaskRunRecorder>(
        TaskRunStore(m_services.database), Graphemes::prefix(text, runLabelLength), session.id, std::nullopt);
    m_run = run;
    runStream(sharedFromThis(), std::move(run), std::move(inputs));
}

QCoro::Task<> ChatViewModel::runStream(QSharedPointer<ChatViewModel> self, std::shared_ptr<Run> run, RunInputs inputs)
{
    QList<ToolPtr> mcpTools;
    if (self->m_services.mcpTools) {
        auto listing = self->m_services.mcpTools();
        mcpTools = co_await std::move(listing);
    }
    // Stopped while the tools were listed: the stop has already closed everything.
    if (run->token.isCancelled())
        co_return;

    auto *runtime = new AgentRuntime(ToolExecutor::makeWithAgent(inputs.provider, inputs.model, mcpTools), self.data());
    self->installRuntime(runtime);
    run->events
        = runtime->run(inputs.messages, inputs.systemPrompt, inputs.provider, inputs.model, inputs.sessionId, false);

    while (!run->token.isCancelled()) {
        std::optional<AgentEvent> event;
        try {
            auto next = run->events->next();
            event = co_await next;
        } catch (...) {
            event.reset(); // a failed stream ends the run like a finished one
        }
        if (!event || run->token.isCancelled())
            break;
        run->recorder->record(*event);
        if (self->m_run == run)
            self->handleEvent(*event);
    }
    if (self->m_run == run)
        self->endRun(run);
}

void ChatViewModel::installRuntime(AgentRuntime *runtime)
{
    if (m_agentRuntime == runtime)
        return;
    if (m_agentRuntime) {
        disconnect(m_agentRuntime, nullptr, this, nullptr);
        // A stopped run may still be unwinding inside it.
        m_agentRuntime->deleteLater();
    }
    m_agentRuntime = runtime;
    connect(runtime, &AgentRuntime::pendingConfirmationChanged, this, &ChatViewModel::pendingConfirmationChanged);
    connect(runtime, &AgentRuntime::confirmationContinuationChanged, this, &ChatViewModel::denyIfClosed);
    Q_EMIT agentRuntimeChanged();
    // The approval card follows whichever runtime is current.
    Q_EMIT pendingConfirmationChanged();
}

void ChatViewModel::approve()
{
    if (m_agentRuntime)
        m_agentRuntime->approveConfirmation();
}

void ChatViewModel::deny()
{
    if (m_agentRuntime)
        m_agentRuntime->denyConfirmation();
}

void ChatViewModel::windowClosed()
{
    m_windowClosed = true;
    if (discardPastedImages()) // nobody can send them now
        Q_EMIT attachmentsChanged();
    denyIfClosed();
}

void ChatViewModel::denyIfClosed()
{
    if (m_windowClosed && m_agentRuntime && m_agentRuntime->isAwaitingConfirmation())
        m_agentRuntime->denyConfirmation();
}

void ChatViewModel::stop()
{
    stopRun(stoppedByUser);
}

void ChatViewModel::stopRun(const QString &reason)
{
    const QSharedPointer<ChatViewModel> keep = sharedFromThis(); // the run's task may hold the last reference
    std::shared_ptr<Run> run = std::exchange(m_run, nullptr);
    if (run) {
        run->token.cancel();
        if (run->events)
            run->events->cancel();
    }
    if (m_agentRuntime)
        m_agentRuntime->cancel();
    if (run) {
        // The user stopped a reply (or quit), not asked to lose what it did: the next request
        // must tell the model which calls ran and which did not.
        closeTranscript(kStoppedByUser, std::nullopt);
        closeRunningToolRows(reason);
        run->recorder->closeUnfinished(reason);
        m_events = EventState();
    }
    leaveStreaming();
}

void ChatViewModel::endRun(const std::shared_ptr<Run> &run)
{
    closeTranscript(kNotRun, std::nullopt);
    closeRunningToolRows(endedWithoutResult);
    run->recorder->closeUnfinished(endedWithoutResult);
    m_run.reset();
    m_events = EventState();
    leaveStreaming();
    renewScrollToken();
}

void ChatViewModel::leaveStreaming()
{
    if (m_isStreaming) {
        setStreaming(false);
        if (m_services.appState)
            m_services.appState->setActiveStreamingCount(qMax(m_services.appState->activeStreamingCount() - 1, 0));
    }
    if (m_streamingText) {
        setStreamingText(std::nullopt);
        Q_EMIT streamingTextReset();
    }
}

void ChatViewModel::appendRow(DisplayMessage row)
{
    m_rows->append(std::move(row));
}

void ChatViewModel::storeMessages(const QList<Message> &messages)
{
    if (!m_session)
        return;
    for (const Message &message : messages)
        m_sessionManager->addMessage(message);
}

void ChatViewModel::closeTranscript(const QString &unanswered, std::optional<qint64> tokenCount)
{
    const QList<Message> stored = m_events.transcript.close(unanswered, tokenCount);
    storeMessages(stored);
    if (m_events.segment.isEmpty())
        return;
    const QString text = std::exchange(m_events.segment, QString());
    DisplayMessage row;
    // The reply's row takes the id of the message that holds it, as in a reopened conversation.
    for (auto it = stored.crbegin(); it != stored.crend(); ++it) {
        if (it->role == MessageRole::Assistant) {
            row.id = it->id;
            break;
        }
    }
    row.role = MessageRole::Assistant;
    row.kind = DisplayMessageKind::makeText(text);
    appendRow(std::move(row));
    renewScrollToken();
    // The text is a row now; the bubble must not show it twice.
    if (m_streamingText && !m_streamingText->isEmpty()) {
        setStreamingText(QString());
        Q_EMIT streamingTextReset();
    }
}

void ChatViewModel::handleEvent(const AgentEvent &event)
{
    using Kind = AgentEvent::Kind;
    switch (event.kind) {
    case Kind::TextDelta:
        m_events.transcript.addText(event.text);
        m_events.segment += event.text;
        setStreamingText(m_events.segment);
        if (!event.text.isEmpty())
            Q_EMIT streamingTextAppended(event.text);
        renewScrollToken();
        return;
    case Kind::ToolCall: {
        if (!m_events.segment.isEmpty()) {
            DisplayMessage textRow;
            textRow.kind = DisplayMessageKind::makeText(std::exchange(m_events.segment, QString()));
            appendRow(std::move(textRow));
            setStreamingText(QString());
            Q_EMIT streamingTextReset();
        }
        m_events.transcript.addToolCall(event.name, event.id, event.input);
        DisplayMessage row;
        row.kind = DisplayMessageKind::toolActivity(event.name, event.input);
        m_events.toolRowIds.insert(event.id, row.id);
        appendRow(std::move(row));
        renewScrollToken();
        return;
    }
    case Kind::ToolResult:
        m_events.transcript.addToolResult(event.id, event.content, event.isError);
        storeMessages(m_events.transcript.takeAnswered());
        completeToolRow(event.id, event.content, event.isError);
        renewScrollToken();
        return;
    case Kind::ToolConfirmationNeeded:
        return;
    case Kind::PlanCreated:
    case Kind::ReflectionNote: {
        if (event.discardsAttempt) {
            // The retry streams the answer again: the failed attempt's text is neither kept nor
            // left in the bubble for the next attempt's text to run on from.
            m_events.transcript.dropAttempt();
            closeRunningToolRows(kNotRun);
            if (!std::exchange(m_events.segment, QString()).isEmpty()) {
                setStreamingText(QString());
                Q_EMIT streamingTextReset();
            }
        }
        m_events.transcript.keepAttempt();
        DisplayMessage row;
        row.kind = event.kind == Kind::PlanCreated ? DisplayMessageKind::plan(event.text)
                                                   : DisplayMessageKind::reflection(event.text);
        appendRow(std::move(row));
        renewScrollToken();
        return;
    }
    case Kind::Done:
        onDone(event);
        return;
    case Kind::Error:
        onError(event);
        return;
    }
}

void ChatViewModel::completeToolRow(const QString &toolUseId, const QString &result, bool isError)
{
    const auto recorded = m_events.toolRowIds.constFind(toolUseId);
    if (recorded == m_events.toolRowIds.constEnd())
        return;
    const int at = m_rows->indexOf(*recorded);
    if (at < 0 || m_rows->at(at).kind.type != DisplayMessageKind::Type::ToolActivity)
        return;
    const DisplayMessageKind &old = m_rows->at(at).kind;
    m_rows->setKind(at, DisplayMessageKind::toolActivity(old.name, old.input, result, isError, true));
}

void ChatViewModel::onDone(const AgentEvent &event)
{
    // The runtime ends every run with done, also one that failed: that one is over already.
    if (m_events.failed)
        return;
    closeTranscript(kNotRun, event.usage.inputTokens + event.usage.outputTokens);
    const QString titleAtStart = m_events.titleAtStart.value_or(m_session ? m_session->title : QString());
    if (m_rows->count() >= 2 && titleAtStart == kNewConversation) {
        for (const DisplayMessage &row : m_rows->rows()) {
            if (row.role != MessageRole::User)
                continue;
            const QString text = row.textContent();
            if (!text.isEmpty()) {
                applyAutoTitle(text);
                m_events.titleAtStart = m_session ? std::optional(m_session->title) : std::nullopt;
            }
            break;
        }
    }
    setTaskJustCompleted(true);
    // Only the latest done clears the banner, so it always stays its full time.
    const quint64 generation = ++m_doneGeneration;
    resetCompletionLater(sharedFromThis(), m_lifetime, generation);
}

void ChatViewModel::onError(const AgentEvent &event)
{
    setErrorMessage(event.text);
    closeTranscript(kNotRun, std::nullopt);
    closeRunningToolRows(event.text);
    m_events.failed = true;
}

void ChatViewModel::closeRunningToolRows(const QString &reason)
{
    for (const QUuid &id : std::as_const(m_events.toolRowIds)) {
        const int at = m_rows->indexOf(id);
        if (at < 0)
            continue;
        const DisplayMessageKind &kind = m_rows->at(at).kind;
        if (kind.type == DisplayMessageKind::Type::ToolActivity && !kind.isDone)
            m_rows->setKind(at, DisplayMessageKind::toolActivity(kind.name, kind.input, reason, true, true));
    }
}

void ChatViewModel::applyAutoTitle(const QString &text)
{
    if (!m_session)
        return;
    const QString title = autoTitle(text);
    m_sessionManager->updateTitle(m_session->id, title);
    m_session->title = title;
    Q_EMIT sessionChanged();
    if (m_services.announceTitle)
        m_services.announceTitle(m_session->id, title);
}

QCoro::Task<> ChatViewModel::resetCompletionLater(
    QWeakPointer<ChatViewModel> self, CancellationToken lifetime, quint64 generation)
{
    // The banner's wait must not keep a closed chat's model, and its database, alive.
    auto wait = Delay::sleep(std::chrono::duration_cast<std::chrono::milliseconds>(completionBannerDuration), lifetime);
    if (!co_await std::move(wait))
        co_return;
    const QSharedPointer<ChatViewModel> model = self.toStrongRef();
    if (model && model->m_doneGeneration == generation)
        model->setTaskJustCompleted(false);
}

QString ChatViewModel::pendingToolName() const
{
    const auto pending = pendingConfirmation();
    return pending ? pending->toolName : QString();
}

QString ChatViewModel::pendingToolInput() const
{
    const auto pending = pendingConfirmation();
    return pending ? pending->input : QString();
}

QString ChatViewModel::pendingToolUseId() const
{
    const auto pending = pendingConfirmation();
    return pending ? pending->toolUseId : QString();
}

std::optional<QString> ChatViewModel::keyAccountFor(const QString &providerId)
{
    static const QStringList keyed {QStringLiteral("anthropic"), QStringLiteral("openai"), QStringLiteral("gemini"),
        QStringLiteral("groq"), QStringLiteral("xai"), QStringLiteral("mistral"), QStringLiteral("deepseek"),
        QStringLiteral("qwen"), QStringLiteral("fireworks")};
    if (!keyed.contains(providerId))
        return std::nullopt;
    return KeychainHelper::providerAccount(providerId);
}

QVariantMap ChatViewModel::currentTip() const
{
    return {
        {QStringLiteral("id"), m_tip.id}, {QStringLiteral("icon"), m_tip.icon}, {QStringLiteral("text"), m_tip.text}};
}

void ChatViewModel::refreshEmptyState()
{
    qint64 count = 0;
    if (m_services.database) {
        try {
            SessionStore store(m_services.database);
            count = m_services.database->read([&store](SqliteConnection &db) { return store.count(false, db); });
        } catch (const std::exception &) {
            count = 0; // an unreadable database counts as no conversations
        }
    }
    if (count != m_conversationCount) {
        m_conversationCount = count;
        Q_EMIT emptyStateChanged();
    }
    const quint64 generation = ++m_emptyStateGeneration;
    const std::optional<QString> account = keyAccountFor(m_currentProviderId);
    if (!account) {
        applyKeyState(true, generation);
        return;
    }
    checkKeyLater(sharedFromThis().toWeakRef(), *account, generation);
}

QCoro::Task<> ChatViewModel::checkKeyLater(QWeakPointer<ChatViewModel> weak, QString account, quint64 generation)
{
    // A slow keychain must not keep a closed window's model alive.
    auto loader = weak.toStrongRef()->m_services.loadKey;
    if (!loader)
        loader = [](const QString &name) { return KeychainHelper::load(name); };
    bool hasKey = false;
    try {
        auto read = runOnThreadPool([loader, account] { return loader(account); });
        const std::optional<QString> key = co_await std::move(read);
        hasKey = key && !key->isEmpty();
    } catch (const std::exception &) {
        hasKey = false; // a keychain that fails counts as no key
    }
    if (const QSharedPointer<ChatViewModel> self = weak.toStrongRef())
        self->applyKeyState(hasKey, generation);
}

void ChatViewModel::applyKeyState(bool hasKey, quint64 generation)
{
    // An answer overtaken by a later refresh (another provider) is dropped.
    if (generation != m_emptyStateGeneration)
        return;
    if (hasKey != m_hasApiKey) {
        m_hasApiKey = hasKey;
        Q_EMIT emptyStateChanged();
    }
    const TipGenerator::Tip tip = TipGenerator::nextTip(m_hasApiKey, m_conversationCount);
    if (tip != m_tip) {
        m_tip = tip;
        Q_EMIT currentTipChanged();
    }
}

void ChatViewModel::onDismissedTipsChanged()
{
    // Only a tip dismissed elsewhere is replaced; the banner that was closed here stays closed.
    if (m_tip.id.isEmpty() || !TipGenerator::dismissedIds().contains(m_tip.id))
        return;
    const TipGenerator::Tip tip = TipGenerator::nextTip(m_hasApiKey, m_conversationCount);
    if (tip != m_tip) {
        m_tip = tip;
        Q_EMIT currentTipChanged();
    }
}

} // namespace kestrune
