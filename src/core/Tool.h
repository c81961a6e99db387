#pragma once

#include "core/CancellationToken.h"
#include "core/FileWriteRecord.h"
#include "core/KestruneError.h"
#include "core/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <functional>
#include <memory>

namespace kestrune {

struct ToolResult;

// A call that was given up while its work went on (a write stuck on a hung mount): whoever keeps
// the call's record sets onFinished, and gets the result if the work ever ends. Main thread.
struct LateToolOutcome {
    std::function<void(const ToolResult &)> onFinished;
};

struct ToolResult {
    QString toolUseId;
    QString content;
    bool isError = false;
    // Set only by a tool that wrote a file, from what it did: never from its text.
    std::optional<FileWriteRecord> fileWrite = std::nullopt;
    // Set only by the `agent` tool: the files its sub-agent overwrote, each with its undo.
    QList<FileWriteRecord> subagentWrites = {};
    // Set when the call was given up while its work may still finish.
    std::shared_ptr<LateToolOutcome> late = nullptr;
    bool operator==(const ToolResult &) const = default;
};

// A tool's answer: the text the model reads and, for a file write, what undoing it needs.
struct ToolOutput {
    QString text;
    std::optional<FileWriteRecord> fileWrite = std::nullopt;
    QList<FileWriteRecord> subagentWrites = {};
};

// The error tools throw for their own failures; what() is the text the model receives.
class ToolError : public KestruneError {
public:
    enum class Kind { MissingParameter, ExecutionFailed, NotFound };

    static ToolError missingParameter(const QString &name)
    {
        return ToolError(Kind::MissingParameter, QStringLiteral("Missing parameter: ") + name);
    }
    static ToolError executionFailed(const QString &message) { return ToolError(Kind::ExecutionFailed, message); }
    static ToolError notFound(const QString &what)
    {
        return ToolError(Kind::NotFound, QStringLiteral("Not found: ") + what);
    }

    Kind kind() const noexcept { return m_kind; }

private:
    ToolError(Kind kind, QString text)
        : KestruneError(std::move(text))
        , m_kind(kind)
    {
    }
    Kind m_kind;
};

// Everything the agent can call. execute() gets the decoded input object and returns the
// result text, or throws (a ToolError for the tool's own failures). A tool stops promptly
// when `cancel` is cancelled: it aborts requests and kills its child processes.
class Tool {
public:
    virtual ~Tool() = default;

    virtual QString name() const = 0;
    virtual QString description() const = 0;
    virtual ToolDefinition definition() const = 0;
    virtual bool requiresConfirmation() const = 0;
    // A call that has started changing something runs to its end even when cancelled (a file
    // write checks its cancellation only before it touches the file): the executor waits for
    // it past its time-out or Stop and reports what it did, instead of giving it up.
    virtual bool completesOnceStarted() const { return false; }
    virtual QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) = 0;
    // What the executor calls: execute()'s text, with nothing to undo unless a tool says so.
    virtual QCoro::Task<ToolOutput> run(QJsonObject input, CancellationToken cancel)
    {
        QString text = co_await execute(std::move(input), std::move(cancel));
        co_return ToolOutput {std::move(text), std::nullopt};
    }
};

using ToolPtr = std::shared_ptr<Tool>;

} // namespace kestrune
