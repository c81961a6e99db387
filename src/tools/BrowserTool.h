#pragma once

#include "core/Tool.h"

namespace kestrune {

// The "browser" tool: drives a real browser through the loopback server that
// BrowserDaemonClient finds (navigate, snapshot, screenshot, extract, act on elements, and the
// window, state and runs where the server offers them).
class BrowserTool : public Tool {
public:
    explicit BrowserTool(QString name = QStringLiteral("browser"), QString description = defaultDescription(),
        bool requiresConfirmation = false);

    static QString defaultDescription();

    QString name() const override { return m_name; }
    QString description() const override { return m_description; }
    ToolDefinition definition() const override;
    bool requiresConfirmation() const override { return m_requiresConfirmation; }
    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    // POSTs one action object to /act and turns the answer into the result text.
    static QCoro::Task<QString> act(QJsonObject action, CancellationToken cancel);
    // The result text of an act; throws ToolError with the failure text when it failed.
    static QString formatActionResult(const QJsonObject &response, const QJsonObject &sentAction);

private:
    QString m_name;
    QString m_description;
    bool m_requiresConfirmation;
};

} // namespace kestrune
