#include "windows/DiagnosticCentreViewModel.h"

#include "agent/AgentRuntime.h"
#include "agent/HistoryCompaction.h"
#include "agent/SystemPromptBuilder.h"
#include "agent/ToolCallPairing.h"
#include "agent/ToolExecutor.h"
#include "automation/SelfHealEngine.h"
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "mcp/MCPManager.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionManager.h"
#include "platform/FileReveal.h"
#include "providers/ProviderRegistry.h"
#include "tools/ToolConventions.h"
#include "tools/WebSearchTool.h"
#include "windows/DiagnosticReport.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>

namespace kestrune {

namespace {

constexpr int promptErrorLimit = 10;
constexpr int reportErrorLimit = 15;

QString joinedOr(const QStringList &lines, const QString &empty)
{
    return lines.isEmpty() ? empty : lines.join(u'\n');
}

} // namespace

// ---- services ---------------------------------------------------------------------------

DiagnosticCentreViewModel::Services DiagnosticCentreViewModel::Services::production()
{
    Services services;
    services.database = AppDatabase::shared();
    services.provider
        = [](const QString &id, QString *reason) { return ProviderRegistry::shared().provider(id, reason); };
    services.checkAndRepair = [] { return SelfHealEngine::checkAndRepair(); };
    services.errorPatterns = [] { return SelfHealEngine::analyzeErrorPatterns(); };
    services.mcpTools = [] { return MCPManager::shared().allTools(); };
    services.scrubber = [] { return SecretScrubber::fromKeychain(scrubbedAccounts()); };
    services.openMailLink = [](const QUrl &link) { return QDesktopServices::openUrl(link); };
    services.revealFile = [](QString path) { return FileReveal::reveal(std::move(path)); };
    return services;
}

QStringList DiagnosticCentreViewModel::scrubbedAccounts()
{
    QStringList accounts;
    for (const ProviderRegistry::ProviderInfo &info : ProviderRegistry::catalogue()) {
        if (info.needsKey)
            accounts.append(KeychainHelper::providerAccount(info.id));
    }
    accounts.append(QString::fromLatin1(WebSearchTool::keyAccount));
    return accounts;
}

// ---- construction -----------------------------------------------------------------------

DiagnosticCentreViewModel::DiagnosticCentreViewModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_sessionManager(std::make_unique<SessionManager>(m_services.database))
{
    // A placeholder until the first send: nothing waits on it.
    setAgentRuntime(std::make_shared<AgentRuntime>(ToolExecutor::makeDefault()));
    DisplayMessage welcome;
    welcome.role = MessageRole::Assistant;
    welcome.kind = DisplayMessageKind::makeText(welcomeText());
    m_rows.append(std::move(welcome));
}

DiagnosticCentreViewModel::~DiagnosticCentreViewModel()
{
    // As stop(), without telling views that are going away with this object.
    ++m_sendGeneration;
    if (m_agentRuntime) {
        disconnect(m_agentRuntime.get(), nullptr, this, nullptr);
        m_agentRuntime->cancel();
    }
}

const QString &DiagnosticCentreViewModel::welcomeText()
{
    static const QString text = QStringLiteral(
        "Welcome to the Diagnostic Centre. I can see your system status above. Describe any issue you're "
        "experiencing and I'll investigate and attempt to fix it.\n\nIf I can't resolve it, click **Submit Report via "
        "Email** below to send a diagnostic report.");
    return text;
}

QString DiagnosticCentreViewModel::noProviderText(const QString &providerId)
{
    return QStringLiteral("No API key configured for ") + providerId + QStringLiteral(". Go to Settings > Model.");
}

const QString &DiagnosticCentreViewModel::noMailProgramText()
{
    static const QString text = QStringLiteral("No mail program answered; the report was copied to the clipboard.");
    return text;
}

// ---- pure texts -------------------------------------------------------------------------

QString DiagnosticCentreViewModel::buildSystemPrompt(const std::optional<QString> &healthSummary,
    const QStringList &recentErrors, const QStringList &errorPatterns, const QString &dataFolder,
    const SecretScrubber &scrubber)
{
    QString errors = QStringLiteral("No recent errors.");
    if (!recentErrors.isEmpty())
        errors = ToolConventions::markUntrusted(scrubber.scrub(recentErrors.join(u'\n')));
    const QString folder = DiagnosticReport::homeRelative(dataFolder);

    QString prompt = QStringLiteral(
        "You are the Kestrune Diagnostic Assistant. Your role is to help diagnose and fix issues with the Kestrune "
        "application.\n\n## Current System Health\n");
    prompt += healthSummary.value_or(QStringLiteral("No health report available yet."));
    prompt += QStringLiteral("\n\n## Recent Errors\n") + errors;
    prompt += QStringLiteral("\n\n## Error Pattern Analysis\n")
        + joinedOr(errorPatterns, QStringLiteral("No recurring patterns detected."));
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

QString DiagnosticCentreViewModel::buildSystemPrompt() const
{
    std::optional<QString> summary;
    if (m_healthReport)
        summary = HealthChecker::summary(*m_healthReport);
    return buildSystemPrompt(summary, DiagnosticLogger::recentErrors(promptErrorLimit), m_errorPatterns,
        AppConstants::appSupportDirectory(), m_services.scrubber ? m_services.scrubber() : SecretScrubber());
}

QString DiagnosticCentreViewModel::errorTip(const QString &message)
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

QString DiagnosticCentreViewModel::summaryLine(const HealthChecker::HealthReport &report)
{
    if (!HealthChecker::hasIssues(report))
        return QStringLiteral("All systems healthy");
    qsizetype n = 0;
    for (const HealthChecker::Check &check : report.checks)
        n += check.status != HealthChecker::Status::Ok;
    return QString::number(n) + (n == 1 ? QStringLiteral(" issue found") : QStringLiteral(" issues found"));
}

QString DiagnosticCentreViewModel::statusName(HealthChecker::Status status)
{
    switch (status) {
    case HealthChecker::Status::Ok:
        return QStringLiteral("ok");
    case HealthChecker::Status::Warning:
        return QStringLiteral("warning");
    case HealthChecker::Status::Critical:
        return QStringLiteral("critical");
    }
    return QStringLiteral("ok");
}

// ---- observed state ---------------------------------------------------------------------

QVariantList DiagnosticCentreViewModel::healthChecks() const
{
    QVariantList list;
    if (!m_healthReport)
        return list;
    for (const HealthChecker::Check &check : m_healthReport->checks) {
        const bool showsFix = check.status != HealthChecker::Status::Ok && check.suggestedFix;
        list.append(QVariantMap {
            {QStringLiteral("area"), check.area},
            {QStringLiteral("status"), statusName(check.status)},
            {QStringLiteral("detail"), check.detail},
            {QStringLiteral("suggestedFix"), showsFix ? *check.suggestedFix : QString()},
        });
    }
    return list;
}

QString DiagnosticCentreViewModel::healthTime() const
{
    if (!m_healthReport)
        return {};
    return QLocale().toString(m_healthReport->timestamp.toLocalTime().time(), QLocale::ShortFormat);
}

QString DiagnosticCentreViewModel::summaryLine() const
{
    return m_healthReport ? summaryLine(*m_healthReport) : QString();
}

QString DiagnosticCentreViewModel::summaryStatus() const
{
    if (!m_healthReport)
        return {};
    if (HealthChecker::hasCritical(*m_healthReport))
        return QStringLiteral("critical");
    return HealthChecker::hasIssues(*m_healthReport) ? QStringLiteral("warning") : QStringLiteral("ok");
}

void DiagnosticCentreViewModel::setInputText(const QString &text)
{
    if (m_inputText == text)
        return;
    m_inputText = text;
    Q_EMIT inputTextChanged();
}

bool DiagnosticCentreViewModel::hasPendingConfirmation() const
{
    return m_agentRuntime && m_agentRuntime->hasPendingConfirmation();
}

QString DiagnosticCentreViewModel::pendingToolName() const
{
    return hasPendingConfirmation() ? m_agentRuntime->pendingConfirmation()->toolName : QString();
}

QString DiagnosticCentreViewModel::pendingToolInput() const
{
    return hasPendingConfirmation() ? m_agentRuntime->pendingConfirmation()->input : QString();
}

QString DiagnosticCentreViewModel::versionLabel() const
{
    return QStringLiteral("Kestrune v") + DiagnosticReport::appVersion(QStringLiteral("?"));
}

const std::optional<QString> &DiagnosticCentreViewModel::sessionSystemPrompt() const
{
    static const std::optional<QString> none;
    return m_session ? m_session->systemPrompt : none;
}

void DiagnosticCentreViewModel::setAgentRuntime(std::shared_ptr<AgentRuntime> runtime)
{
    if (m_agentRuntime)
        disconnect(m_agentRuntime.get(), nullptr, this, nullptr);
    m_agentRuntime = std::move(runtime);
    connect(m_agentRuntime.get(), &AgentRuntime::pendingConfirmationChanged, this,
        &DiagnosticCentreViewModel::pendingConfirmationChanged);
    Q_EMIT agentRuntimeChanged();
    Q_EMIT pendingConfirmationChanged();
}

void DiagnosticCentreViewModel::setStreaming(bool streaming, std::optional<QString> text)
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

void DiagnosticCentreViewModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void DiagnosticCentreViewModel::bumpScroll()
{
    m_scrollToken = QUuid::createUuid();
    Q_EMIT scrollTokenChanged();
}

// ---- diagnostics ------------------------------------------------------------------------

void DiagnosticCentreViewModel::runDiagnostics()
{
    diagnose();
}

QCoro::Task<> DiagnosticCentreViewModel::diagnose()
{
    QPointer<DiagnosticCentreViewModel> self(this);
    if (!m_isRunningDiagnostics) {
        m_isRunningDiagnostics = true;
        Q_EMIT isRunningDiagnosticsChanged();
    }
    // The engine runs one check at a time: a second caller shares the run under way.
    HealthChecker::HealthReport report = co_await m_services.checkAndRepair();
    if (!self)
        co_return;
    m_healthReport = std::move(report);
    m_errorPatterns = m_services.errorPatterns ? m_services.errorPatterns() : QStringList();
    m_isRunningDiagnostics = false;
    Q_EMIT healthReportChanged();
    Q_EMIT isRunningDiagnosticsChanged();
    // Later sends use the fresh picture; the stored session row keeps its first prompt.
    if (m_session)
        m_session->systemPrompt = buildSystemPrompt();
}

// ---- the chat ---------------------------------------------------------------------------

void DiagnosticCentreViewModel::sendMessage()
{
    const QString text = m_inputText.trimmed();
    if (text.isEmpty() || m_isStreaming)
        return;
    const UserSettings &settings = UserSettings::instance();
    const QString providerId = settings.string(SettingsKeys::selectedProvider, QString(SettingsKeys::defaultProvider));
    const QString modelId = settings.string(SettingsKeys::selectedModel, QString(SettingsKeys::defaultModel));

    if (!m_session) {
        m_session = m_sessionManager->createSession(providerId, modelId, buildSystemPrompt());
        m_sessionManager->loadMessages(m_session->id);
    }
    const Message message = Message::text(m_session->id, MessageRole::User, text);
    m_sessionManager->addMessage(message);
    DisplayMessage row;
    row.id = message.id;
    row.role = MessageRole::User;
    row.kind = DisplayMessageKind::makeText(text);
    m_rows.append(std::move(row));

    setInputText(QString());
    setErrorMessage(std::nullopt);
    bumpScroll();

    QString reason;
    ModelProviderPtr provider = m_services.provider ? m_services.provider(providerId, &reason) : nullptr;
    if (!provider) {
        setErrorMessage(reason.isEmpty() ? noProviderText(providerId) : reason);
        return;
    }
    setStreaming(true, QString());

    const QList<Message> messages = requestHistory(compactHistory(m_sessionManager->fetchMessages(m_session->id)));
    std::optional<QString> lastUserText;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == MessageRole::User) {
            lastUserText = it->textContent();
            break;
        }
    }
    const QString systemPrompt = ::kestrune::buildSystemPrompt(m_session->systemPrompt, lastUserText);
    consumeAgentEvents(std::move(provider), modelId, messages, systemPrompt, m_session->id, ++m_sendGeneration);
}

QCoro::Task<> DiagnosticCentreViewModel::consumeAgentEvents(ModelProviderPtr provider, QString model,
    QList<Message> messages, std::optional<QString> systemPrompt, QUuid sessionId, quint64 generation)
{
    QPointer<DiagnosticCentreViewModel> self(this);
    const QList<ToolPtr> mcpTools = m_services.mcpTools ? m_services.mcpTools() : QList<ToolPtr>();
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
            event = AgentEvent::error(QString::fromUtf8(error.what()));
        }
        if (!self || self->m_sendGeneration != generation) {
            runtime->cancel(); // stopped or the window gone: the rest of the run is not wanted
            co_return;
        }
        if (!event)
            break;
        handleEvent(*event, state);
    }
    setStreaming(false, std::nullopt);
    bumpScroll();
}

void DiagnosticCentreViewModel::handleEvent(const AgentEvent &event, ReplyState &state)
{
    switch (event.kind) {
    case AgentEvent::Kind::TextDelta:
        state.accumulated += event.text;
        setStreaming(true, state.accumulated);
        bumpScroll();
        break;
    case AgentEvent::Kind::ToolCall: {
        if (!state.accumulated.isEmpty()) {
            DisplayMessage text;
            text.kind = DisplayMessageKind::makeText(state.accumulated);
            m_rows.append(std::move(text));
            state.accumulated.clear();
            setStreaming(true, QString());
        }
        DisplayMessage activity;
        activity.kind = DisplayMessageKind::toolActivity(event.name, event.input);
        state.toolRows.insert(event.id, activity.id);
        m_rows.append(std::move(activity));
        bumpScroll();
        break;
    }
    case AgentEvent::Kind::ToolResult: {
        const int row = state.toolRows.contains(event.id) ? m_rows.indexOf(state.toolRows.value(event.id)) : -1;
        if (row >= 0 && m_rows.at(row).kind.type == DisplayMessageKind::Type::ToolActivity) {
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
        if (!state.accumulated.isEmpty()) {
            storeReply(state.accumulated);
            state.accumulated.clear();
        }
        break;
    }
}

void DiagnosticCentreViewModel::storeReply(const QString &text)
{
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

void DiagnosticCentreViewModel::stop()
{
    ++m_sendGeneration;
    if (m_agentRuntime)
        m_agentRuntime->cancel();
    setStreaming(false, std::nullopt);
}

void DiagnosticCentreViewModel::dismissError()
{
    setErrorMessage(std::nullopt);
}

void DiagnosticCentreViewModel::approveConfirmation()
{
    if (m_agentRuntime)
        m_agentRuntime->approveConfirmation();
}

void DiagnosticCentreViewModel::denyConfirmation()
{
    if (m_agentRuntime)
        m_agentRuntime->denyConfirmation();
}

// ---- report and log ---------------------------------------------------------------------

QString DiagnosticCentreViewModel::bugReportText() const
{
    DiagnosticReport::Inputs inputs;
    inputs.version = DiagnosticReport::appVersion(QStringLiteral("unknown"));
    inputs.systemVersion = DiagnosticReport::systemVersion();
    inputs.date = QDateTime::currentDateTime();
    for (const DisplayMessage &row : m_rows.rows()) {
        if (row.role == MessageRole::User && row.kind.type == DisplayMessageKind::Type::Text)
            inputs.userMessages.append(row.kind.text);
    }
    if (m_healthReport)
        inputs.healthSummary = HealthChecker::summary(*m_healthReport);
    inputs.recentErrors = DiagnosticLogger::recentErrors(reportErrorLimit);
    inputs.errorPatterns = m_errorPatterns;
    inputs.logPath = DiagnosticReport::homeRelative(DiagnosticLogger::logFilePath());
    // Scrubbed before the cap, so that a redaction never lengthens a report past it.
    const SecretScrubber scrubber = m_services.scrubber ? m_services.scrubber() : SecretScrubber();
    for (QString &line : inputs.userMessages)
        line = scrubber.scrub(line);
    for (QString &line : inputs.recentErrors)
        line = scrubber.scrub(line);
    for (QString &line : inputs.errorPatterns)
        line = scrubber.scrub(line);
    if (inputs.healthSummary)
        inputs.healthSummary = scrubber.scrub(*inputs.healthSummary);
    return scrubber.scrub(DiagnosticReport::build(inputs));
}

void DiagnosticCentreViewModel::composeBugReport()
{
    const QString report = bugReportText();
    const SecretScrubber scrubber = m_services.scrubber ? m_services.scrubber() : SecretScrubber();
    const QString subject
        = scrubber.scrub(DiagnosticReport::subject(DiagnosticReport::appVersion(QStringLiteral("unknown"))));
    const QUrl link = DiagnosticReport::mailLink(QString::fromLatin1(AppConstants::supportEmail), subject, report);
    const bool opened = link.isValid() && m_services.openMailLink && m_services.openMailLink(link);
    if (opened)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(report);
    setErrorMessage(noMailProgramText());
}

void DiagnosticCentreViewModel::openLogFile()
{
    revealLogFile();
}

QCoro::Task<bool> DiagnosticCentreViewModel::revealLogFile()
{
    const QString path = DiagnosticLogger::logFilePath();
    if (!QFileInfo::exists(path) || !m_services.revealFile)
        co_return false;
    co_return co_await m_services.revealFile(path);
}

} // namespace kestrune
