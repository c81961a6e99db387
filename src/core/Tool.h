#pragma once

#include "core/CancellationToken.h"
#include "core/KestruneError.h"
#include "core/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <memory>

namespace kestrune {

struct ToolResult {
    QString toolUseId;
    QString content;
    bool isError = false;
    bool operator==(const ToolResult &) const = default;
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
    static ToolError notFound(const QString &what) { return ToolError(Kind::NotFound, QStringLiteral("Not found: ") + what); }

    Kind kind() const noexcept { return m_kind; }

private:
    ToolError(Kind kind, QString text) : KestruneError(std::move(text)), m_kind(kind) {}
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
    virtual QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) = 0;
};

using ToolPtr = std::shared_ptr<Tool>;

} // namespace kestrune
