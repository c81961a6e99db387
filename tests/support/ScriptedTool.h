#pragma once

#include "core/Tool.h"

#include <QJsonObject>
#include <QList>
#include <chrono>
#include <functional>
#include <memory>

namespace kestrune::test {

// A Tool whose calls run a given handler. Records every input it was called with.
class ScriptedTool : public Tool {
public:
    using Handler = std::function<QCoro::Task<QString>(QJsonObject input, CancellationToken cancel)>;

    ScriptedTool(QString name, Handler handler, bool requiresConfirmation = false);

    // Returns `text` at once.
    static std::shared_ptr<ScriptedTool> returning(const QString &name, const QString &text);
    // Throws ToolError::executionFailed(message).
    static std::shared_ptr<ScriptedTool> failing(const QString &name, const QString &message);
    // Waits until cancelled, then throws "Cancelled".
    static std::shared_ptr<ScriptedTool> waitingForCancel(const QString &name);
    // Sleeps `duration` (scaled by Delay) and ignores cancellation, then returns "late".
    static std::shared_ptr<ScriptedTool> ignoringCancel(const QString &name, std::chrono::milliseconds duration);

    QString name() const override { return m_name; }
    QString description() const override { return QStringLiteral("Scripted tool ") + m_name; }
    ToolDefinition definition() const override;
    bool requiresConfirmation() const override { return m_requiresConfirmation; }
    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    const QList<QJsonObject> &calls() const { return *m_calls; }
    int callCount() const { return int(m_calls->size()); }
    // Calls that have returned or thrown.
    int finishedCount() const { return *m_finished; }

private:
    QString m_name;
    Handler m_handler;
    bool m_requiresConfirmation;
    std::shared_ptr<QList<QJsonObject>> m_calls = std::make_shared<QList<QJsonObject>>();
    std::shared_ptr<int> m_finished = std::make_shared<int>(0);
};

} // namespace kestrune::test
