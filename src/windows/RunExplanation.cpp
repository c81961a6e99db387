/*
 * Turns a run's step log into a prompt, streams a model's reply and publishes the finished text.
 * explain() clears the old result and starts ask(), a coroutine that gathers the reply locally and
 * writes the members in one go at its end. Each cancelled or replaced request raises m_generation,
 * and ask() compares it with the number it was started with before touching any state, so only the
 * newest request can publish.
 */
#include "windows/RunExplanation.h"

#include "agent/AgentRuntime.h"
#include "agent/ToolExecutor.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "providers/ProviderRegistry.h"
#include "text/MarkdownBlocks.h"

namespace kestrune {

RunExplanation::RunExplanation(QObject *parent)
    : QObject(parent)
    , m_providerLookup([](const QString &id) { return ProviderRegistry::shared().provider(id); })
{
}

RunExplanation::~RunExplanation()
{
    // ask() shares no ownership with this object: it keeps the runtime alive itself and ends once
    // it resumes and finds its pointer to this object null.
    cancelRequest();
}

QString RunExplanation::prompt(const TaskRun &run, const QList<TaskStep> &steps)
{
    QStringList log;
    // Each step becomes one line, its phase in square brackets followed by its summary, in the
    // order given.
    for (const TaskStep &step : steps)
        log << u'[' + stepPhaseText(step.phase) + QStringLiteral("] ") + step.summary;
    return QStringLiteral("Here is a log of what I did for the task \"") + run.label + QStringLiteral("\":\n\n")
        + log.join(u'\n')
        + QStringLiteral("\n\nExplain in 2-3 sentences what I did and why, in plain English. Be concise.");
}

QString RunExplanation::shownText() const
{
    return MarkdownBlocks::plainText(text());
}

void RunExplanation::setShowPopover(bool show)
{
    if (show == m_showPopover)
        return;
    m_showPopover = show;
    Q_EMIT changed();
}

void RunExplanation::cancelRequest()
{
    // Raised before the runtime is cancelled, so that an ask() resumed by the cancel already finds
    // itself outdated.
    ++m_generation;
    if (m_runtime)
        m_runtime->cancel();
    m_runtime = nullptr;
}

void RunExplanation::stop()
{
    cancelRequest();
    // explain() has already cleared the previous text, so stopping a request midway leaves
    // hasText() false. Nothing is signalled when no request was running.
    if (m_isGenerating) {
        m_isGenerating = false;
        Q_EMIT changed();
    }
}

void RunExplanation::reset()
{
    cancelRequest();
    m_isGenerating = false;
    m_text.reset();
    m_failed = false;
    m_showPopover = false;
    Q_EMIT changed();
}

void RunExplanation::explain(const TaskRun &run, const QList<TaskStep> &steps)
{
    // Must come before ask() is started: it raises m_generation, and the new number is what the
    // new request carries.
    cancelRequest();
    m_text.reset();
    m_failed = false;
    m_showPopover = true;
    m_isGenerating = true;
    Q_EMIT changed();

    // Read at each press: a provider chosen in the settings meanwhile applies at once.
    const UserSettings &settings = UserSettings::instance();
    const QString providerId
        = settings.string(QString(SettingsKeys::selectedProvider), QString(SettingsKeys::defaultProvider));
    const QString model = settings.string(QString(SettingsKeys::selectedModel), QString(SettingsKeys::defaultModel));
    ModelProviderPtr provider = m_providerLookup ? m_providerLookup(providerId) : nullptr;
    if (!provider) {
        m_text = QStringLiteral("No provider configured.");
        m_isGenerating = false;
        Q_EMIT changed();
        return;
    }
    // The returned task is dropped and the coroutine runs on by itself, which is why ask() takes
    // the run, steps and provider by value.
    ask(run, steps, std::move(provider), model, m_generation);
}

QCoro::Task<> RunExplanation::ask(
    TaskRun run, QList<TaskStep> steps, ModelProviderPtr provider, QString model, quint64 generation)
{
    QPointer<RunExplanation> self(this);
    QList<ContentBlock> content;
    content.append(TextBlock {prompt(run, steps)});
    QList<Message> messages;
    messages.append(Message::make(QUuid::createUuid(), MessageRole::User, std::move(content)));
    // No tools: nothing in an explanation may act, nor wait for an approval this window cannot give.
    auto runtime = std::make_shared<AgentRuntime>(ToolExecutor());
    // Only an observer for cancelRequest(); the shared pointer in this coroutine owns the runtime.
    m_runtime = runtime.get();
    // A reply that asks for a tool anyway would wait for an approval no one is shown: it is
    // denied at once and the run ends, so the explanation finishes with the text it has.
    AgentRuntime *asking = runtime.get();
    // The lambda holds a plain pointer, since a shared one stored in the runtime's own connection
    // would keep the runtime alive for good. The runtime is also the context object, so the
    // connection ends with it.
    connect(asking, &AgentRuntime::confirmationContinuationChanged, asking, [asking] {
        if (!asking->isAwaitingConfirmation())
            return;
        asking->denyConfirmation();
        asking->cancel();
    });
    AsyncStream<AgentEvent> stream
        = runtime->run(std::move(messages), std::nullopt, std::move(provider), model, QUuid::createUuid(), false);

    QString answer;
    bool failed = false;
    for (;;) {
        std::optional<AgentEvent> event;
        try {
            event = co_await stream.next();
        } catch (const std::exception &error) {
            answer = QStringLiteral("Failed to generate explanation: ") + QString::fromUtf8(error.what());
            failed = true;
            break;
        }
        if (!self || self->m_generation != generation) {
            runtime->cancel(); // asked again, another run selected or the window gone
            co_return;
        }
        // A stream that ends without a Done event counts as finished too, and the text gathered so
        // far is used.
        if (!event || event->kind == AgentEvent::Kind::Done)
            break;
        if (event->kind == AgentEvent::Kind::TextDelta) {
            answer += event->text;
        } else if (event->kind == AgentEvent::Kind::Error) {
            // The error replaces any partial reply instead of being appended to it.
            answer = QStringLiteral("Failed to generate explanation: ") + event->text;
            failed = true;
            break;
        }
    }
    // Checked again because an exception leaves the loop before the check inside it, and the lines
    // below write to the object.
    if (!self || self->m_generation != generation)
        co_return;
    answer = answer.trimmed();
    // A reply of blanks and line breaks trims to nothing and gets this text, while a failure
    // already carries its own message.
    if (!failed && answer.isEmpty())
        answer = QStringLiteral("No explanation generated. Try again.");
    self->m_text = answer;
    self->m_failed = failed;
    self->m_isGenerating = false;
    self->m_runtime = nullptr;
    Q_EMIT self->changed();
}

} // namespace kestrune
