#pragma once

#include "tools/BuiltinTool.h"

#include <QByteArray>
#include <QString>

namespace kestrune {

struct WebResponse;

// web_fetch: one GET of a public http(s) address, every hop vetted by the URL safety check,
// returned as readable text, pretty JSON, the raw body or the page's links, behind the
// untrusted marker.
class WebFetchTool : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    static constexpr qint64 maxBodyBytes = 10 * 1024 * 1024;
    static constexpr int timeoutSeconds = 20;

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    // The result text of a 2xx response (the body shaped for `extract`); throws ToolError with
    // the status text for any other status. Pure; runs off the main thread.
    static QString resultText(const WebResponse &response, const QString &extract);
    // The text of a non-2xx status.
    static QString statusText(int status);
    // The standard HTTP reason phrase of `status`.
    static QString reasonPhrase(int status);
    // The body as text: Latin-1 when the content type says iso-8859, else UTF-8, else Latin-1.
    static QString decodeBody(const QByteArray &body, const QByteArray &contentType, bool cut = false);

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;
};

} // namespace kestrune
