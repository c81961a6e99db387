/*
 * Carries the diagnostic chat from typed text to stored reply. sendMessage() opens the session on
 * first use, stores the user's message and hands the history to consumeAgentEvents(), which starts
 * a runtime for that send and feeds its events one by one to handleEvent(). There they become
 * transcript rows, streaming text, the error banner and stored replies. A generation number,
 * raised by sending, stopping and destruction, tells a suspended loop that its run is out of date.
 * The system prompt is assembled from the health report, the log and the data folder, and is
 * rebuilt for an open session whenever a new report arrives.
 */
#include "windows/DiagnosticChat.h"

#include "agent/AgentRuntime.h"
#include "agent/HistoryCompaction.h"
#include "agent/SystemPromptBuilder.h"
#include "agent/ToolCallPairing.h"
#include "agent/ToolExecutor.h"
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/SessionManager.h"
#include "tools/ToolConventions.h"
#include "windows/DiagnosticHealth.h"
#include "windows/DiagnosticReport.h"

#include <QPointer>

namespace kestrune {

namespace {

constexpr int promptErrorLimit = 10;

QString joinedOr(const QStringList &lines, const QString &empty)
{
    return lines.isEmpty() ? empty : lines.join(u'\n');
}

} // namespace

DiagnosticChat::DiagnosticChat(DiagnosticServices services, const DiagnosticHealth &health, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_health(health)
    , m_sessionManager(std::make_unique<SessionManager>(m_services.database))
{
    // Made before the views connect, so the moment starts before they hear of a new call.
    connect(this, &DiagnosticChat::pendingConfirmationChanged, this, [this] {
        // An empty id stands for no waiting call. This also runs when a new runtime is installed,
        // because setAgentRuntime() emits the same signal.
        const auto &pending = m_agentRuntime ? m_agentRuntime->pendingConfirmation() : std::nullopt;
        m_arming.show(pending ? pending->toolUseId : QString());
    });
    connect(&m_arming, &ApprovalArming::armedChanged, this, &DiagnosticChat::allowArmedChanged);
    // A placeholder until the first send: nothing waits on it.
    setAgentRuntime(std::make_shared<AgentRuntime>(ToolExecutor::makeDefault()));
    // The welcome is a transcript row only. It is not added to the session's messages, from which
    // the request history is read.
    DisplayMessage welcome;
    welcome.role = MessageRole::Assistant;
    welcome.kind = DisplayMessageKind::makeText(welcomeText());
    m_rows.append(std::move(welcome));
    // Later sends use the fresh picture; the stored session row keeps its first prompt.
    connect(&health, &DiagnosticHealth::healthReportChanged, this, [this] {
        // Before the first send there is no session to refresh; sendMessage() then builds the
        // prompt itself.
        if (m_session)
            m_session->systemPrompt = buildSystemPrompt();
    });
}

DiagnosticChat::~DiagnosticChat()
{
    // As stop(), without telling views that are going away with this object.
    ++m_sendGeneration;
    if (m_agentRuntime) {
        // Disconnected before cancel(), which may change the pending confirmation. The raised
        // generation is needed too: a QPointer is cleared only in QObject's own destructor, so a
        // loop resumed during cancel() would still find this object.
        disconnect(m_agentRuntime.get(), nullptr, this, nullptr);
        m_agentRuntime->cancel();
    }
}

const QString &DiagnosticChat::welcomeText()
{
    static const QString text = QStringLiteral(
        "Welcome to the Diagnostic Centre. I can see your system status above. Describe any issue you're "
        "experiencing and I'll investigate and attempt to fix it.\n\nIf I can't resolve it, click **Submit Report via "
        "Email** below to send a diagnostic report.");
    return text;
}

QString DiagnosticChat::noProviderText(const QString &providerId)
{
    return QStringLiteral("No API key configured for ") + providerId + QStringLiteral(". Go to Settings > Model.");
}

// ---- pure texts -------------------------------------------------------------------------

QString DiagnosticChat::buildSystemPrompt(const std::optional<QString> &healthSummary, const QStringList &recentErrors,
    const QStringList &errorPatterns, const QString &dataFolder, const SecretScrubber &scrubber)
{
    QString errors = QStringLiteral("No recent errors.");
    // The lines are joined and scrubbed before the untrusted marking is put on; the "No recent
    // errors." placeholder is the program's own text and goes in unmarked.
    if (!recentErrors.isEmpty())
        errors = ToolConventions::markUntrusted(scrubber.scrub(recentErrors.join(u'\n')));
    // A folder such as /home/u/data becomes ~/data, so the database line below reads
    // ~/data/kestrune.db and the home path stays out of the prompt.
    const QString folder = DiagnosticReport::homeRelative(dataFolder);

    QString prompt = QStringLiteral(
        "You are the Kestrune Diagnostic Assistant. Your role is to help diagnose and fix issues with the Kestrune "
        "application.\n\n## Current System Health\n");
    prompt += healthSummary.value_or(QStringLiteral("No health report available yet."));
    prompt += QStringLiteral("\n\n## Recent Errors\n") + errors;
    prompt += QStringLiteral("\n\n## Error Pattern Analysis\n")
        + joinedOr(errorPatterns, QStringLiteral("No recurring patterns detected."));
    // The two empty strings at the front become two newlines when joined, which leaves one blank
    // line after the error patterns. A single empty string does the same between later sections.
    const QStringList capabilities {
        QString(),
        QString(),
        QStringLiteral("## Your Capabilities"),
        QStringLiteral("You have access to all Kestrune tools. To diagnose and fix issues:"),
        QStringLiteral("- file_read: Inspect config files, logs, memory files"),
        QStringLiteral("- file_write: Repair corrupted files, update configs"),
        QStringLiteral("- shell_command: Check processes, permissions, disk usage, restart services"),
        QStringLiteral("- web_fetch: Test API connectivity and endpoint health"),
        QStringLiteral("- memory_write: Repair the agent memory file"),
        QStringLiteral("- grep: Search for error patterns in logs or config files"),
        QString(),
        QStringLiteral("## Guidelines"),
        QStringLiteral("1. Start by analysing the health report above and any issue the user describes."),
        QStringLiteral("2. Use your tools to investigate further \u2014 read log files, check permissions, test "
                       "connectivity."),
        QStringLiteral("3. Attempt automatic fixes when safe (file repairs, process restarts, cache cleanup)."),
        QStringLiteral("4. For permission issues, give the exact file paths, modes and commands to check."),
        QStringLiteral("5. Be concise and action-oriented. This is a repair context, not a general chat."),
        QStringLiteral("6. If you cannot fix the issue, tell the user to click \"Submit Report via Email\" to send "
                       "diagnostic data."),
        QString(),
        QStringLiteral("## Key Paths"),
        QStringLiteral("- App Support: ") + folder + u'/',
        QStringLiteral("- Database: ") + folder + QStringLiteral("/kestrune.db"),
        QStringLiteral("- Diagnostic Log: ") + folder + QStringLiteral("/diagnostics.log"),
        QStringLiteral("- Memory: ") + folder + QStringLiteral("/memory/"),
        QStringLiteral("- Skills: ") + folder + QStringLiteral("/skills/"),
        QStringLiteral("- MCP Config: ") + folder + QStringLiteral("/mcp.json"),
        QStringLiteral("- Hooks Config: ") + folder + QStringLiteral("/hooks.json"),
    };
    return prompt + capabilities.join(u'\n');
}

// Reads the health object, the log and the data folder as they stand at the call. Without a
// scrubber service a default-constructed scrubber is used.
QString DiagnosticChat::buildSystemPrompt() const
{
    return buildSystemPrompt(m_health.summary(), DiagnosticLogger::recentErrors(promptErrorLimit),
        m_health.errorPatterns(), AppConstants::appSupportDirectory(),
        m_services.scrubber ? m_services.scrubber() : SecretScrubber());
}

// The tests run in order and the first hit wins: a message with both "429" and "timeout" gets only
// the rate-limit tip. The message itself stays in front, and one that matches nothing comes back
// unchanged. The tip is added when the banner text is read, so the stored error stays as it was
// set.
QString DiagnosticChat::errorTip(const QString &message)
{
    const QString lower = message.toLower();
    if (message.contains(QStringLiteral("429")) || lower.contains(QStringLiteral("rate limit")))
        return message + QStringLiteral("\n\nTip: You've hit the API rate limit. Wait a minute and retry.");
    if (message.contains(QStringLiteral("401")) || lower.contains(QStringLiteral("unauthorized")))
        return message + QStringLiteral("\n\nTip: Check your API key in Settings.");
    if (lower.contains(QStringLiteral("timeout")))
        return message + QStringLiteral("\n\nTip: Check your internet connection and try again.");
    return message;
}

// ---- observed state ---------------------------------------------------------------------

void DiagnosticChat::setInputText(const QString &text)
{
    if (m_inputText == text)
        return;
    m_inputText = text;
    Q_EMIT inputTextChanged();
}

bool DiagnosticChat::hasPendingConfirmation() const
{
    return m_agentRuntime && m_agentRuntime->hasPendingConfirmation();
}

QString DiagnosticChat::pendingToolName() const
{
    // The check covers a null runtime as well as an empty optional, which is dereferenced here
    // without a test of its own.
    return hasPendingConfirmation() ? m_agentRuntime->pendingConfirmation()->toolName : QString();
}

QString DiagnosticChat::pendingToolInput() const
{
    return hasPendingConfirmation() ? m_agentRuntime->pendingConfirmation()->input : QString();
}

const std::optional<QString> &DiagnosticChat::sessionSystemPrompt() const
{
    // The function returns a reference, so the case without a session needs an empty value that
    // outlives the call.
    static const std::optional<QString> none;
    return m_session ? m_session->systemPrompt : none;
}

void DiagnosticChat::setAgentRuntime(std::shared_ptr<AgentRuntime> runtime)
{
    // The old runtime may live on, held by the loop that started it. Once disconnected, its late
    // confirmation changes no longer reach the views.
    if (m_agentRuntime)
        disconnect(m_agentRuntime.get(), nullptr, this, nullptr);
    m_agentRuntime = std::move(runtime);
    connect(m_agentRuntime.get(), &AgentRuntime::pendingConfirmationChanged, this,
        &DiagnosticChat::pendingConfirmationChanged);
    Q_EMIT agentRuntimeChanged();
    // Announced even though neither runtime raised it: what was pending belonged to the old one,
    // so views and the arming must read again from the new one.
    Q_EMIT pendingConfirmationChanged();
}

// No text and an empty text are different states: QString() means a reply is awaited, std::nullopt
// that no send is running. Flag and text are compared separately, so a text delta in mid-stream
// signals only the text.
void DiagnosticChat::setStreaming(bool streaming, std::optional<QString> text)
{
    if (m_isStreaming != streaming) {
        m_isStreaming = streaming;
        Q_EMIT isStreamingChanged();
    }
    if (m_streamingText != text) {
        m_streamingText = std::move(text);
        Q_EMIT streamingTextChanged();
    }
}

void DiagnosticChat::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void DiagnosticChat::bumpScroll()
{
    // A new UUID on each call makes the property change every time, so a binding on it fires even
    // when nothing else about the transcript did.
    m_scrollToken = QUuid::createUuid();
    Q_EMIT scrollTokenChanged();
}

// ---- the chat ---------------------------------------------------------------------------

void DiagnosticChat::sendMessage()
{
    // Text of spaces alone counts as empty. While a reply is streaming, the call does nothing and
    // the typed text stays in the field.
    const QString text = m_inputText.trimmed();
    if (text.isEmpty() || m_isStreaming)
        return;
    const UserSettings &settings = UserSettings::instance();
    const QString providerId = settings.string(SettingsKeys::selectedProvider, QString(SettingsKeys::defaultProvider));
    const QString modelId = settings.string(SettingsKeys::selectedModel, QString(SettingsKeys::defaultModel));

    // One session serves all sends of this chat. It is created with the provider and model of the
    // first send, while each send runs on the settings read just above.
    if (!m_session) {
        m_session = m_sessionManager->createSession(providerId, modelId, buildSystemPrompt());
        m_sessionManager->loadMessages(m_session->id);
    }
    const Message message = Message::text(m_session->id, MessageRole::User, text);
    // Refused: the text stays in the field, to be sent again, and the banner says why.
    if (!m_sessionManager->addMessage(message)) {
        setErrorMessage(m_sessionManager->lastError());
        return;
    }
    DisplayMessage row;
    row.id = message.id;
    row.role = MessageRole::User;
    row.kind = DisplayMessageKind::makeText(text);
    m_rows.append(std::move(row));

    // From here the message counts as sent. If no provider is found below, it stays stored and in
    // the transcript, and only the banner tells of the failure.
    setInputText(QString());
    setErrorMessage(std::nullopt);
    bumpScroll();

    QString reason;
    ModelProviderPtr provider = m_services.provider ? m_services.provider(providerId, &reason) : nullptr;
    if (!provider) {
        setErrorMessage(reason.isEmpty() ? noProviderText(providerId) : reason);
        return;
    }
    // Set before the coroutine is started, so that isStreaming already holds off a second send
    // when the first event arrives.
    setStreaming(true, QString());

    const QList<Message> messages = requestHistory(compactHistory(m_sessionManager->fetchMessages(m_session->id)));
    std::optional<QString> lastUserText;
    // Searched from the newest end, in the list that is really sent. If no user message is left in
    // it, the text stays unset.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == MessageRole::User) {
            lastUserText = it->textContent();
            break;
        }
    }
    // The leading :: is needed: inside this class the plain name finds the member functions and
    // hides the free function.
    const QString systemPrompt = ::kestrune::buildSystemPrompt(m_session->systemPrompt, lastUserText);
    // With a first send numbered 1, stop() moves the number to 2 and the next send gets 3, so the
    // loop holding 1 can't mistake the new run for its own.
    consumeAgentEvents(std::move(provider), modelId, messages, systemPrompt, m_session->id, ++m_sendGeneration);
}

// The parameters are taken by value because the coroutine outlives the call: references to the
// locals of sendMessage() would dangle after the first suspension.
QCoro::Task<> DiagnosticChat::consumeAgentEvents(ModelProviderPtr provider, QString model, QList<Message> messages,
    std::optional<QString> systemPrompt, QUuid sessionId, quint64 generation)
{
    QPointer<DiagnosticChat> self(this);
    const QList<ToolPtr> mcpTools = m_services.mcpTools ? m_services.mcpTools() : QList<ToolPtr>();
    // The local pointer keeps this runtime alive while its stream is read, even if the member is
    // replaced or the chat is destroyed in the meantime.
    auto runtime = std::make_shared<AgentRuntime>(ToolExecutor::makeWithAgent(provider, model, mcpTools));
    setAgentRuntime(runtime);
    AsyncStream<AgentEvent> stream
        = runtime->run(std::move(messages), std::move(systemPrompt), provider, model, sessionId, false);

    ReplyState state;
    for (;;) {
        std::optional<AgentEvent> event;
        try {
            event = co_await stream.next();
        } catch (const std::exception &error) {
            // A thrown failure takes the same path as a reported one: handleEvent() fills the
            // banner and stores the text received so far.
            event = AgentEvent::error(QString::fromUtf8(error.what()));
        }
        // This must stay right after the await and before any member is touched, since the chat
        // can be stopped or destroyed during each suspension.
        if (!self || self->m_sendGeneration != generation) {
            runtime->cancel(); // stopped or the window gone: the rest of the run is not wanted
            co_return;
        }
        if (!event)
            break;
        handleEvent(*event, state);
    }
    // Reached only when the stream ends by itself, with no suspension since the last check. A
    // stopped run leaves by the return above and must not reset the streaming state, which may
    // belong to a newer send.
    setStreaming(false, std::nullopt);
    bumpScroll();
}

void DiagnosticChat::handleEvent(const AgentEvent &event, ReplyState &state)
{
    switch (event.kind) {
    case AgentEvent::Kind::TextDelta:
        state.accumulated += event.text;
        // The whole text so far is published, not the piece: deltas "Hel" and "lo" show "Hel",
        // then "Hello".
        setStreaming(true, state.accumulated);
        bumpScroll();
        break;
    case AgentEvent::Kind::ToolCall: {
        // Text that came before the call gets its own row first, so the transcript keeps the order
        // of the run: "Checking", a call, then "Fixed" makes three rows, and only "Fixed" is left
        // for storeReply().
        if (!state.accumulated.isEmpty()) {
            DisplayMessage text;
            text.kind = DisplayMessageKind::makeText(state.accumulated);
            m_rows.append(std::move(text));
            state.accumulated.clear();
            setStreaming(true, QString());
        }
        DisplayMessage activity;
        activity.kind = DisplayMessageKind::toolActivity(event.name, event.input);
        // The row is remembered by id and not by position; its index is looked up when the result
        // arrives.
        state.toolRows.insert(event.id, activity.id);
        m_rows.append(std::move(activity));
        bumpScroll();
        break;
    }
    case AgentEvent::Kind::ToolResult: {
        // A result whose call is unknown gives -1 and changes no row.
        const int row = state.toolRows.contains(event.id) ? m_rows.indexOf(state.toolRows.value(event.id)) : -1;
        if (row >= 0 && m_rows.at(row).kind.type == DisplayMessageKind::Type::ToolActivity) {
            // Name and input are carried over from the row, as only content and the error flag are
            // taken from the event. The new kind is complete before setKind() replaces the one
            // `old` refers to.
            const DisplayMessageKind &old = m_rows.at(row).kind;
            m_rows.setKind(
                row, DisplayMessageKind::toolActivity(old.name, old.input, event.content, event.isError, true));
        }
        bumpScroll();
        break;
    }
    case AgentEvent::Kind::ToolConfirmationNeeded:
        break; // the card follows the runtime's pending confirmation
    case AgentEvent::Kind::PlanCreated:
    case AgentEvent::Kind::ReflectionNote: {
        // The retry streams the reply again: the failed attempt's text is not kept.
        if (event.discardsAttempt && !state.accumulated.isEmpty()) {
            state.accumulated.clear();
            setStreaming(true, QString());
        }
        // Unless the attempt is discarded, text already accumulated keeps growing, so this note
        // lands above the reply row appended later.
        DisplayMessage note;
        note.kind = event.kind == AgentEvent::Kind::PlanCreated ? DisplayMessageKind::plan(event.text)
                                                                : DisplayMessageKind::reflection(event.text);
        m_rows.append(std::move(note));
        bumpScroll();
        break;
    }
    case AgentEvent::Kind::Error:
        setErrorMessage(event.text);
        [[fallthrough]];
    case AgentEvent::Kind::Done:
        // Nothing is stored for a run that ends without text after its last tool call. Clearing
        // afterwards keeps an Error followed by Done from storing the same reply twice.
        if (!state.accumulated.isEmpty()) {
            storeReply(state.accumulated);
            state.accumulated.clear();
        }
        break;
    }
}

void DiagnosticChat::storeReply(const QString &text)
{
    // handleEvent() is public and can be called before any send has made a session.
    if (!m_session)
        return;
    const Message message = Message::text(m_session->id, MessageRole::Assistant, text);
    m_sessionManager->addMessage(message);
    DisplayMessage row;
    row.id = message.id;
    row.kind = DisplayMessageKind::makeText(text);
    m_rows.append(std::move(row));
    bumpScroll();
}

void DiagnosticChat::stop()
{
    // Raised before cancel(), so a loop resumed by it already finds itself out of date and adds
    // nothing more to the transcript.
    ++m_sendGeneration;
    if (m_agentRuntime)
        m_agentRuntime->cancel();
    // Done here because the outdated loop returns before its own reset.
    setStreaming(false, std::nullopt);
}

void DiagnosticChat::dismissError()
{
    setErrorMessage(std::nullopt);
}

void DiagnosticChat::approveConfirmation()
{
    const auto pending = m_agentRuntime ? m_agentRuntime->pendingConfirmation() : std::nullopt;
    // The arming is asked about the id of the call pending now, so the answer concerns the very
    // call that would be approved.
    if (pending && m_arming.mayAllow(pending->toolUseId))
        m_agentRuntime->approveConfirmation();
}

void DiagnosticChat::denyConfirmation()
{
    // Denying has no arming test and is passed on at once.
    if (m_agentRuntime)
        m_agentRuntime->denyConfirmation();
}

} // namespace kestrune
