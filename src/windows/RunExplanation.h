#pragma once

#include "core/ModelProvider.h"
#include "persistence/TaskRun.h"
#include "persistence/TaskStep.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace kestrune {

class AgentRuntime;

// The activity window's "Why?": a short explanation of a run asked of the selected model, with
// no tools, shown in a popover. An explanation belongs to the run it was asked for: reset()
// drops it, and an answer that arrives after a reset or a newer request is dropped. Main thread.
class RunExplanation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by ActivityViewModel")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // The explanation as a person reads it: the model's Markdown without its markers and fences.
    Q_PROPERTY(QString shownText READ shownText NOTIFY changed)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY changed)
    Q_PROPERTY(bool retryOffered READ retryOffered NOTIFY changed)
    Q_PROPERTY(bool showPopover READ showPopover WRITE setShowPopover NOTIFY changed)

public:
    using ProviderLookup = std::function<ModelProviderPtr(const QString &providerId)>;

    explicit RunExplanation(QObject *parent = nullptr);
    ~RunExplanation() override;

    // The provider for the selected id; ProviderRegistry unless replaced.
    void setProviderLookup(ProviderLookup lookup) { m_providerLookup = std::move(lookup); }

    QString text() const { return m_text.value_or(QString()); }
    bool hasText() const { return m_text.has_value(); }
    QString shownText() const;
    bool isGenerating() const { return m_isGenerating; }
    bool retryOffered() const { return m_failed; }
    bool showPopover() const { return m_showPopover; }
    void setShowPopover(bool show);

    // Opens the popover and asks the model selected in the settings about `run`.
    void explain(const TaskRun &run, const QList<TaskStep> &steps);
    // Cancels the request in flight; what was shown stays.
    void stop();
    // Cancels the request in flight and drops the explanation.
    void reset();

    static QString prompt(const TaskRun &run, const QList<TaskStep> &steps);

Q_SIGNALS:
    void changed();

private:
    void cancelRequest();
    QCoro::Task<> ask(TaskRun run, QList<TaskStep> steps, ModelProviderPtr provider, QString model, quint64 generation);

    ProviderLookup m_providerLookup;
    std::optional<QString> m_text;
    bool m_failed = false;
    bool m_isGenerating = false;
    bool m_showPopover = false;
    // The request in flight: answers of an older generation are dropped.
    quint64 m_generation = 0;
    QPointer<AgentRuntime> m_runtime;
};

} // namespace kestrune
