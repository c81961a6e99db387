#pragma once

#include "tools/BuiltinTool.h"

#include <QByteArray>
#include <QJsonObject>
#include <functional>
#include <optional>

namespace kestrune {

// web_search: a numbered list of results from the Brave Search API when the keychain holds a
// Brave key, else from the DuckDuckGo results page, behind the untrusted marker.
class WebSearchTool : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    struct SearchResult {
        QString title;
        QString url;
        QString snippet;
        std::optional<QString> date;
        bool operator==(const SearchResult &) const = default;
    };

    struct Config {
        QString braveEndpoint;
        QString duckDuckGoEndpoint;
        // The Brave key; runs off the main thread.
        std::function<std::optional<QString>()> loadKey;
        static Config standard();
    };
    // Tests point the tool at their own servers and key. Main thread.
    static const Config &config();
    static void setConfig(Config config);

    static constexpr qint64 defaultCount = 10;
    static constexpr qint64 maxCount = 20;
    static constexpr int timeoutSeconds = 15;
    static constexpr char keyAccount[] = "brave_search_api_key";

    QCoro::Task<QString> execute(QJsonObject input, CancellationToken cancel) override;

    static QCoro::Task<QString> searchBrave(QString query, qint64 count, QString key, CancellationToken cancel);
    static QCoro::Task<QString> searchDuckDuckGo(QString query, qint64 count, CancellationToken cancel);

    // A 200 answer of Brave Search as the result text; throws ToolError when it is not the
    // expected JSON shape.
    static QString braveResultText(const QByteArray &body, const QString &query, qint64 count);
    static std::optional<SearchResult> parseBraveResult(const QJsonObject &result);
    // A DuckDuckGo page as the result text: the list, or the no-results text.
    static QString duckDuckGoResultText(const QByteArray &page, const QString &query, qint64 count);
    static QList<SearchResult> parseDuckDuckGoResults(const QString &page, qint64 count);
    static QString formatResults(const QList<SearchResult> &results, const QString &query, const QString &provider);

protected:
    QList<ToolConventions::ToolProperty> inputProperties() const override;
    QStringList requiredProperties() const override;
};

} // namespace kestrune
