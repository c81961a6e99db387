/*
 * Fetches one page and shapes the response into the tool's result text. execute checks the input,
 * hands WebSession a request with time and size limits, and then runs resultText on the thread
 * pool. resultText turns a missing HTTP response or a non-2xx status into a ToolError, decodes the
 * body and picks the output form from the content type and `extract`. Whether the body was cut
 * travels along with the text, so that the result can say the page is incomplete. The helpers
 * share only constant tables, which is what allows the shaping to run on another thread.
 */
#include "tools/WebFetchTool.h"

#include "core/ThreadPoolTask.h"
#include "tools/UrlSafety.h"
#include "tools/WebPageText.h"
#include "tools/WebSession.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace kestrune {

namespace {

// One constant set, built on first use and used for each request. HTML is preferred, and other
// types are still accepted at the lower weight q=0.8.
const HttpHeaders &requestHeaders()
{
    static const HttpHeaders headers {
        {"User-Agent",
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/17.0 Safari/605.1.15"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.9"},
    };
    return headers;
}

// Said once at the end of a result whose page was cut at maxBodyBytes, unless the text was
// cut anyway and says so.
const QString bodyCutNote = QStringLiteral("\n\n[Content truncated: the page is larger than 10 MiB]");

// Equal sizes are taken to mean that truncate left the text whole. A cut page that shrinks to
// 5,000 characters comes back unchanged and gets bodyCutNote; one with 200,000 characters is
// shortened, already ends in truncate's own notice and gets no second one.
QString cutText(const QString &text, bool bodyCut)
{
    const QString cut = WebPageText::truncate(text);
    return bodyCut && cut.size() == text.size() ? cut + bodyCutNote : cut;
}

// A body cut at the cap may end inside a UTF-8 sequence; that piece is not the page's fault.
QByteArrayView withoutCutSequence(QByteArrayView bytes)
{
    // An unfinished UTF-8 sequence is at most three bytes long, so looking back three bytes is
    // enough. Continuation bytes (10xxxxxx) are skipped until a lead byte turns up.
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = uchar(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        // The lead byte tells how long its sequence should be. A body ending in E2 82 reaches E2
        // at back = 2, needs 3 bytes and loses both; one ending in E2 82 AC reaches it at back = 3
        // and is kept whole.
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? bytes.first(bytes.size() - back) : bytes;
    }
    // Reached for an empty body and when the bytes looked at are all continuation bytes, as at the
    // end of a complete four-byte sequence; nothing is dropped then.
    return bytes;
}

// Parses and writes the JSON again with indentation. Text that does not parse gives nothing, and
// the caller then falls back to the text as received.
std::optional<QString> prettyJson(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;
    // Objects keep their keys sorted.
    QString pretty = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    // The indented form ends in a line break, which is dropped so that any note that follows
    // starts from the JSON itself.
    if (pretty.endsWith(u'\n'))
        pretty.chop(1);
    return pretty;
}

// Relative links are resolved against the URL of the response. When that URL is not valid,
// makeLink can keep only hrefs that start with "http" or "//".
QString linksResult(const QString &text, const QString &finalUrl, bool bodyCut)
{
    const QUrl base(finalUrl);
    const QList<WebPageText::Link> links
        = WebPageText::extractLinks(text, base.isValid() ? std::optional<QUrl>(base) : std::nullopt);
    if (links.isEmpty())
        return QStringLiteral("No links found on ") + finalUrl + (bodyCut ? bodyCutNote : QString());
    QStringList lines;
    // extractLinks returns every link it accepts, so the cap is applied here: a page with 250
    // links lists the first 100 in document order.
    for (qsizetype i = 0; i < links.size() && i < WebPageText::maxLinks; ++i)
        lines.append(QStringLiteral("- ") + links[i].text + QStringLiteral(": ") + links[i].url);
    return ToolConventions::markUntrusted(lines.join(u'\n')) + (bodyCut ? bodyCutNote : QString());
}

QString readableResult(const QString &html, const QString &finalUrl, bool bodyCut)
{
    // The URL line goes through markUntrusted and the rest is appended to it, so one marker at the
    // start covers the title and the page text as well.
    QString result = ToolConventions::markUntrusted(QStringLiteral("URL: ") + finalUrl + u'\n');
    // Read from the original HTML, because htmlToText drops the head together with the title.
    const QString title = WebPageText::extractTitle(html);
    if (!title.isEmpty())
        result += QStringLiteral("Title: ") + title + u'\n';
    // Only the page text is measured against the length limit; the URL and title lines come on top
    // of it.
    return result + u'\n' + cutText(WebPageText::htmlToText(html), bodyCut);
}

} // namespace

QList<ToolConventions::ToolProperty> WebFetchTool::inputProperties() const
{
    return {
        {QStringLiteral("url"), QStringLiteral("string"), QStringLiteral("The URL to fetch")},
        {QStringLiteral("extract"), QStringLiteral("string"),
            QStringLiteral("What to extract: \"text\" (default, readable content), \"links\" (all hyperlinks), "
                           "\"raw\" (raw HTML/source)")},
    };
}

// `extract` is left out because execute falls back to "text" when it is absent.
QStringList WebFetchTool::requiredProperties() const
{
    return {QStringLiteral("url")};
}

QString WebFetchTool::reasonPhrase(int status)
{
    static const QHash<int, QString> phrases {
        {100, QStringLiteral("Continue")},
        {101, QStringLiteral("Switching Protocols")},
        {200, QStringLiteral("OK")},
        {201, QStringLiteral("Created")},
        {202, QStringLiteral("Accepted")},
        {203, QStringLiteral("Non-Authoritative Information")},
        {204, QStringLiteral("No Content")},
        {205, QStringLiteral("Reset Content")},
        {206, QStringLiteral("Partial Content")},
        {300, QStringLiteral("Multiple Choices")},
        {301, QStringLiteral("Moved Permanently")},
        {302, QStringLiteral("Found")},
        {303, QStringLiteral("See Other")},
        {304, QStringLiteral("Not Modified")},
        {305, QStringLiteral("Use Proxy")},
        {307, QStringLiteral("Temporary Redirect")},
        {308, QStringLiteral("Permanent Redirect")},
        {400, QStringLiteral("Bad Request")},
        {401, QStringLiteral("Unauthorized")},
        {402, QStringLiteral("Payment Required")},
        {403, QStringLiteral("Forbidden")},
        {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")},
        {406, QStringLiteral("Not Acceptable")},
        {407, QStringLiteral("Proxy Authentication Required")},
        {408, QStringLiteral("Request Timeout")},
        {409, QStringLiteral("Conflict")},
        {410, QStringLiteral("Gone")},
        {411, QStringLiteral("Length Required")},
        {412, QStringLiteral("Precondition Failed")},
        {413, QStringLiteral("Content Too Large")},
        {414, QStringLiteral("URI Too Long")},
        {415, QStringLiteral("Unsupported Media Type")},
        {416, QStringLiteral("Range Not Satisfiable")},
        {417, QStringLiteral("Expectation Failed")},
        {418, QStringLiteral("I'm a teapot")},
        {421, QStringLiteral("Misdirected Request")},
        {422, QStringLiteral("Unprocessable Content")},
        {423, QStringLiteral("Locked")},
        {424, QStringLiteral("Failed Dependency")},
        {425, QStringLiteral("Too Early")},
        {426, QStringLiteral("Upgrade Required")},
        {428, QStringLiteral("Precondition Required")},
        {429, QStringLiteral("Too Many Requests")},
        {431, QStringLiteral("Request Header Fields Too Large")},
        {451, QStringLiteral("Unavailable For Legal Reasons")},
        {500, QStringLiteral("Internal Server Error")},
        {501, QStringLiteral("Not Implemented")},
        {502, QStringLiteral("Bad Gateway")},
        {503, QStringLiteral("Service Unavailable")},
        {504, QStringLiteral("Gateway Timeout")},
        {505, QStringLiteral("HTTP Version Not Supported")},
        {511, QStringLiteral("Network Authentication Required")},
    };
    // Listed codes give their own phrase; others fall back to their class. So 404 gives "Not
    // Found", the unlisted 306 gives "Redirection" by 306 / 100 = 3, and 700 gives "Unknown
    // Status".
    if (const auto found = phrases.constFind(status); found != phrases.constEnd())
        return *found;
    switch (status / 100) {
    case 1:
        return QStringLiteral("Informational");
    case 2:
        return QStringLiteral("Success");
    case 3:
        return QStringLiteral("Redirection");
    case 4:
        return QStringLiteral("Client Error");
    case 5:
        return QStringLiteral("Server Error");
    default:
        return QStringLiteral("Unknown Status");
    }
}

QString WebFetchTool::statusText(int status)
{
    if (status == 403)
        return QStringLiteral("Access forbidden (403). The page requires authentication or blocks automated access.");
    if (status == 429)
        return QStringLiteral("Rate limited (429). Wait a moment before retrying this URL.");
    if (status == 404)
        return QStringLiteral("Page not found (404). The URL may be incorrect or the page may have been removed.");
    if (status >= 500 && status <= 599)
        return QStringLiteral("Server error (") + QString::number(status)
            + QStringLiteral("). The website may be temporarily down. Try again later.");
    return QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(" \u2014 ") + reasonPhrase(status);
}

QString WebFetchTool::decodeBody(const QByteArray &body, const QByteArray &contentType, bool cut)
{
    if (contentType.toLower().contains("iso-8859"))
        return QString::fromLatin1(body);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Assigning to a QString is what runs the decoding, so it has to happen before hasError is
    // asked. The unfinished end of a cut body is removed first; otherwise that one piece could
    // send the whole page to the Latin-1 fallback.
    QString text = decoder(cut ? withoutCutSequence(body) : QByteArrayView(body));
    // A single invalid sequence anywhere switches the whole body to Latin-1, which gives every
    // byte a character and cannot fail. The full body is used here, since no byte is half a
    // character in Latin-1.
    if (decoder.hasError())
        return QString::fromLatin1(body);
    return text;
}

QString WebFetchTool::resultText(const WebResponse &response, const QString &extract)
{
    if (!response.isHttp)
        throw ToolError::executionFailed(QStringLiteral("No HTTP response"));
    if (response.status < 200 || response.status > 299)
        throw ToolError::executionFailed(statusText(response.status));

    // Lower-cased so that a header such as "Application/JSON" matches the tests below.
    const QString contentType = QString::fromLatin1(response.contentType).toLower();
    const QString finalUrl = response.url.toString(QUrl::FullyEncoded);
    const QString text = decodeBody(response.body, response.contentType, response.bodyCut);
    const bool cut = response.bodyCut;

    // Tested before `extract`, so a JSON response comes back as JSON even when "links" or "raw"
    // was asked for. JSON that does not parse, for instance because the body was cut, is returned
    // as received.
    if (contentType.contains(QLatin1String("json"))) {
        const std::optional<QString> pretty = prettyJson(text);
        return ToolConventions::markUntrusted(cutText(pretty.value_or(text), cut));
    }
    if (extract == QLatin1String("links"))
        return linksResult(text, finalUrl, cut);
    if (extract == QLatin1String("raw"))
        return ToolConventions::markUntrusted(cutText(text, cut));
    // Reached for "text" and for any unknown `extract` value. A page whose type does not mention
    // HTML is still recognised by its first characters, as "<!DOCTYPE html>" is by "<!".
    if (contentType.contains(QLatin1String("html")) || text.startsWith(QLatin1String("<!"))
        || text.startsWith(QLatin1String("<html")))
        return readableResult(text, finalUrl, cut);
    return ToolConventions::markUntrusted(cutText(text, cut));
}

QCoro::Task<QString> WebFetchTool::execute(QJsonObject input, CancellationToken cancel)
{
    const std::optional<QString> urlText = ToolConventions::readString(input, QStringLiteral("url"));
    const QUrl url(urlText.value_or(QString()));
    // An absent, non-string, empty or malformed `url` all end in the same error.
    if (!urlText || urlText->isEmpty() || !url.isValid())
        throw ToolError::missingParameter(QStringLiteral("url \u2014 must be a valid URL"));
    // Refuses a bad scheme or host before a request is built. It looks only at the URL as written
    // and resolves no name.
    UrlSafety::validateURL(url);
    const QString extract
        = ToolConventions::readString(input, QStringLiteral("extract")).value_or(QStringLiteral("text"));

    WebRequest request;
    request.url = url;
    request.headers = requestHeaders();
    request.idleTimeout = std::chrono::seconds(timeoutSeconds);
    request.maxBodyBytes = maxBodyBytes;
    WebResponse response = co_await WebSession::fetch(request, cancel);

    // Several passes over up to 10 MiB of page: off the main thread.
    auto shape = [response = std::move(response), extract] { return resultText(response, extract); };
    // The closure owns the response and `extract`, so the work on the pool thread refers to
    // nothing in this coroutine. Moving the response in avoids copying the body.
    const QString result = co_await runOnThreadPool(std::move(shape));
    co_return result;
}

} // namespace kestrune
