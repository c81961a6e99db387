/*
 * Turns a query into a numbered text list of web results, taken from Brave Search when a key loads
 * and from the DuckDuckGo HTML page otherwise. execute checks the input, loads the key on the
 * thread pool and hands over to one of two search coroutines. Each of them builds its URL, awaits
 * WebSession::fetch and passes the body to its own parser, and formatResults writes the list for
 * both. The endpoints and the key loader sit in one shared config that is used on the main thread,
 * so execute has to be back there once the key has loaded.
 */
#include "tools/WebSearchTool.h"

#include "core/KeychainHelper.h"
#include "core/ThreadPoolTask.h"
#include "tools/WebSession.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>

namespace kestrune {

namespace {

// The one mutable config behind config() and setConfig(). It has no lock: the main-thread rule is
// what keeps reads and writes apart.
WebSearchTool::Config &state()
{
    // Without an application object there is no main thread to compare with, so the check lets
    // such calls pass.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    static WebSearchTool::Config config = WebSearchTool::Config::standard();
    return config;
}

// Every character outside the unreserved set is escaped, "+" included, so a query such as
// "c++" does not reach the service as "c  ".
QByteArray queryItem(const char *name, const QString &value)
{
    // Only the value is escaped; the name goes in as it stands and must already be fit for a
    // query.
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// The items must already be percent-encoded, as by queryItem, since they are joined with "&"
// unchanged. They replace any query the endpoint carries.
QUrl searchUrl(const QString &endpoint, const QList<QByteArray> &items, const QString &service)
{
    const QUrl base(endpoint, QUrl::StrictMode);
    // QUrl also accepts relative text such as "search" as valid, so scheme and host are tested
    // separately.
    if (!base.isValid() || base.scheme().isEmpty() || base.host().isEmpty())
        throw ToolError::executionFailed(QStringLiteral("Failed to construct ") + service + QStringLiteral(" URL"));
    QUrl url = base;
    url.setQuery(QString::fromLatin1(items.join('&')), QUrl::StrictMode);
    if (!url.isValid())
        throw ToolError::executionFailed(
            QStringLiteral("Failed to resolve ") + service + QStringLiteral(" URL from components"));
    return url;
}

// Tags are deleted without a space in their place: "<b>Qt</b> docs" becomes "Qt docs". A "<" with
// no ">" after it stays.
QString stripTags(const QString &html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString text = html;
    text.remove(tag);
    return text.trimmed();
}

// Percent-decoding that fails on a malformed escape or on bytes that are not UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    // Needed because fromPercentEncoding reports no error: "%zz" or a "%" at the very end has to
    // be caught beforehand.
    static const QRegularExpression malformed(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    if (malformed.match(text.toString()).hasMatch())
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must be QString, not auto: the decoder returns a lazy object, and only its
    // conversion does the decoding that hasError() reports on.
    QString decoded = decoder(QByteArray::fromPercentEncoding(text.toUtf8()));
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The target of a result link: the uddg= parameter of a DuckDuckGo redirect link, cut at its
// first "&" while still encoded so that an encoded "&" of the target's own query survives.
QString resultAddress(const QString &raw)
{
    if (!raw.contains(QLatin1String("uddg=")) && !raw.startsWith(QLatin1String("/l/")))
        return raw;
    const qsizetype at = raw.indexOf(QLatin1String("uddg="));
    if (at < 0)
        return raw;
    // Skips the five characters of "uddg=". From "uddg=a%26b&c=d" this leaves "a%26b", which
    // decodes to "a&b".
    QStringView encoded = QStringView(raw).mid(at + 5);
    if (const qsizetype amp = encoded.indexOf(u'&'); amp >= 0)
        encoded = encoded.left(amp);
    return percentDecoded(encoded).value_or(raw);
}

} // namespace

WebSearchTool::Config WebSearchTool::Config::standard()
{
    Config config;
    config.braveEndpoint = QStringLiteral("https://api.search.brave.com/res/v1/web/search");
    config.duckDuckGoEndpoint = QStringLiteral("https://html.duckduckgo.com/html/");
    // The config holds a way to read the key, not the key itself, so each search asks for it
    // again.
    config.loadKey = [] { return KeychainHelper::load(QString::fromLatin1(keyAccount)); };
    return config;
}

const WebSearchTool::Config &WebSearchTool::config()
{
    return state();
}

// Replaces the whole config, so a caller that wants to change one field starts from a copy of
// config().
void WebSearchTool::setConfig(Config config)
{
    state() = std::move(config);
}

// The default and the maximum are written out in the description; a change of defaultCount or
// maxCount has to be repeated here.
QList<ToolConventions::ToolProperty> WebSearchTool::inputProperties() const
{
    return {
        {QStringLiteral("query"), QStringLiteral("string"), QStringLiteral("The search query")},
        {QStringLiteral("count"), QStringLiteral("integer"),
            QStringLiteral("Number of results to return (default 10, max 20)")},
    };
}

QStringList WebSearchTool::requiredProperties() const
{
    return {QStringLiteral("query")};
}

// Missing and empty queries are refused before any key is loaded. Only the absence of a key leads
// to DuckDuckGo: a Brave search that fails throws and is not retried there.
QCoro::Task<QString> WebSearchTool::execute(QJsonObject input, CancellationToken cancel)
{
    const std::optional<QString> query = ToolConventions::readString(input, QStringLiteral("query"));
    if (!query || query->isEmpty())
        throw ToolError::missingParameter(QStringLiteral("query"));
    qint64 count = ToolConventions::readInteger(input, QStringLiteral("count")).value_or(defaultCount);
    // A negative count means no preference, not "fewer than none".
    if (count < 0)
        count = defaultCount;
    // A request for 50 results becomes 20, and -3 has become 10 above.
    count = qMin(count, maxCount);

    // The keychain may wait on the desktop's secret service: not on the main thread.
    std::function<std::optional<QString>()> loadKey = config().loadKey;
    // The loader was copied out first because config() may not be called from the pool. Both
    // searches call config() after this wait, so the coroutine must resume on the main thread.
    const std::optional<QString> key = co_await runOnThreadPool(std::move(loadKey));
    if (key && !key->isEmpty()) {
        const QString result = co_await searchBrave(*query, count, *key, cancel);
        co_return result;
    }
    const QString result = co_await searchDuckDuckGo(*query, count, cancel);
    co_return result;
}

QCoro::Task<QString> WebSearchTool::searchBrave(QString query, qint64 count, QString key, CancellationToken cancel)
{
    // Brave titles and descriptions do not pass through stripTags, so text_decorations=false asks
    // the service to leave its highlighting out.
    const QList<QByteArray> items {queryItem("q", query), queryItem("count", QString::number(count)),
        queryItem("search_lang", QStringLiteral("en")), queryItem("text_decorations", QStringLiteral("false"))};
    WebRequest request;
    request.url = searchUrl(config().braveEndpoint, items, QStringLiteral("Brave Search"));
    request.headers = {{"Accept", "application/json"}};
    // The key goes to Brave's own origin only, never along a redirect to another.
    request.originHeaders = {{"X-Subscription-Token", key.toUtf8()}};
    request.idleTimeout = std::chrono::seconds(timeoutSeconds);
    const WebResponse response = co_await WebSession::fetch(request, cancel);
    // A redirect that fetch did not follow also ends here, as an error with its 3xx status.
    if (response.isHttp && response.status != 200)
        throw ToolError::executionFailed(QStringLiteral("Brave Search API error ") + QString::number(response.status));
    co_return braveResultText(response.body, query, count);
}

QString WebSearchTool::braveResultText(const QByteArray &body, const QString &query, qint64 count)
{
    const auto unexpected
        = [] { return ToolError::executionFailed(QStringLiteral("Unexpected Brave Search response format")); };
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // No check is needed between these steps: a failed parse gives an empty object, and a missing
    // or wrongly typed value does too, so the single test below catches every case.
    const QJsonValue web = document.object().value(QLatin1String("web"));
    const QJsonValue results = web.toObject().value(QLatin1String("results"));
    if (!document.isObject() || !web.isObject() || !results.isArray())
        throw unexpected();
    const QJsonArray entries = results.toArray();
    QList<SearchResult> parsed;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Entries beyond count are still checked for their type, which is why the loop continues
        // instead of stopping: one non-object anywhere rejects the whole answer.
        if (!entries[i].isObject())
            throw unexpected();
        // The limit counts array positions, not parsed results. With count 3 and an entry without
        // a title among the first three, two results come out.
        if (i >= count)
            continue;
        if (std::optional<SearchResult> result = parseBraveResult(entries[i].toObject()))
            parsed.append(std::move(*result));
    }
    return formatResults(parsed, query, QStringLiteral("Brave Search"));
}

// Title and URL are required, and an entry lacking either is dropped without an error. A missing
// description becomes empty text and a missing date stays unset; formatResults leaves both out.
std::optional<WebSearchTool::SearchResult> WebSearchTool::parseBraveResult(const QJsonObject &result)
{
    const QJsonValue url = result.value(QLatin1String("url"));
    const QJsonValue title = result.value(QLatin1String("title"));
    if (!url.isString() || !title.isString())
        return std::nullopt;
    const QJsonValue description = result.value(QLatin1String("description"));
    const QJsonValue published = result.value(QLatin1String("published"));
    return SearchResult {title.toString(), url.toString(), description.isString() ? description.toString() : QString(),
        published.isString() ? std::optional<QString>(published.toString()) : std::nullopt};
}

// The count is not sent to the service; it takes effect when the page is parsed.
QCoro::Task<QString> WebSearchTool::searchDuckDuckGo(QString query, qint64 count, CancellationToken cancel)
{
    const QList<QByteArray> items {queryItem("q", query)};
    WebRequest request;
    request.url = searchUrl(config().duckDuckGoEndpoint, items, QStringLiteral("DuckDuckGo"));
    request.headers = {
        {"User-Agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Safari/605.1.15"},
        {"Accept", "text/html,application/xhtml+xml"},
        {"Accept-Language", "en-US,en;q=0.9"},
    };
    request.idleTimeout = std::chrono::seconds(timeoutSeconds);
    const WebResponse response = co_await WebSession::fetch(request, cancel);
    // Any status: an error page simply holds no results.
    auto parse = [body = response.body, query, count] { return duckDuckGoResultText(body, query, count); };
    // The lambda owns copies of the body and query, and the parser it calls is static and never
    // touches config(), so it may run off the main thread.
    const QString result = co_await runOnThreadPool(std::move(parse));
    co_return result;
}

QString WebSearchTool::duckDuckGoResultText(const QByteArray &page, const QString &query, qint64 count)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(page);
    // One invalid byte sequence fails the whole page.
    if (decoder.hasError())
        throw ToolError::executionFailed(QStringLiteral("Failed to decode DuckDuckGo response"));
    const QList<SearchResult> results = parseDuckDuckGoResults(text, count);
    // Also reached when the page has links but each one examined was skipped.
    if (results.isEmpty())
        return QStringLiteral("No results found for \"") + query
            + QStringLiteral("\". Try a different query or use web_fetch to browse directly.");
    return formatResults(results, query, QStringLiteral("DuckDuckGo"));
}

QList<WebSearchTool::SearchResult> WebSearchTool::parseDuckDuckGoResults(const QString &page, qint64 count)
{
    // Group 1 is the address and group 2 the inner HTML up to the first "</a>", line breaks
    // included. The class attribute has to stand before href for a link to match.
    static const QRegularExpression link(
        QStringLiteral("<a[^>]+class=\"result__a\"[^>]*href=\"([^\"]+)\"[^>]*>([\\s\\S]*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression snippet(
        QStringLiteral("class=\"result__snippet\"[^>]*>([\\s\\S]*?)</(?:a|span|td)>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);

    // Snippets are collected first and matched to links by order alone: the first snippet goes to
    // the first link, and so on.
    QStringList snippets;
    for (QRegularExpressionMatchIterator it = snippet.globalMatch(page); it.hasNext();)
        snippets.append(stripTags(it.next().captured(1)));

    QList<SearchResult> results;
    qint64 position = 0;
    // position counts the links examined, not those kept: with count 10 and two links skipped,
    // eight results come back.
    for (QRegularExpressionMatchIterator it = link.globalMatch(page); it.hasNext() && position < count; ++position) {
        const QRegularExpressionMatch match = it.next();
        const QString title = stripTags(match.captured(2));
        const QString address = resultAddress(match.captured(1));
        // A skipped result still takes its position, so later snippets stay with their links.
        if (title.isEmpty() || !address.startsWith(QLatin1String("http")))
            continue;
        // When the page has fewer snippets than links, the remaining results get an empty snippet.
        results.append(SearchResult {title, address, position < snippets.size() ? snippets[position] : QString(), {}});
    }
    return results;
}

QString WebSearchTool::formatResults(const QList<SearchResult> &results, const QString &query, const QString &provider)
{
    // The heading ends in its own line break, on top of the one join() puts between entries.
    QStringList entries {ToolConventions::markUntrusted(
        QStringLiteral("Search: \"") + query + QStringLiteral("\" via ") + provider + u'\n')};
    for (qsizetype i = 0; i < results.size(); ++i) {
        const SearchResult &result = results[i];
        // Numbers follow the list as passed in, so entries dropped by the parsers leave no gaps.
        QString entry
            = QString::number(i + 1) + QStringLiteral(". ") + result.title + QStringLiteral("\n   ") + result.url;
        if (result.date && !result.date->isEmpty())
            entry += QStringLiteral(" (") + *result.date + u')';
        if (!result.snippet.isEmpty())
            entry += QStringLiteral("\n   ") + result.snippet;
        entries.append(entry);
    }
    return entries.join(u'\n');
}

} // namespace kestrune
