/*
 * Turns a JSON request that names a browser action into a single call to the browser server, and
 * the server's JSON reply into result text. execute first makes sure a server can be found, then
 * reads the action name and branches on it. Navigation, snapshots, screenshots, extraction, the
 * window toggle and the state queries have endpoints of their own and build their text on the
 * spot. The remaining actions are packed into a small object that act posts and formatActionResult
 * puts into words. Bad input and failed actions leave as ToolError, while gaps in a reply are
 * mostly filled with neutral defaults.
 */
#include "tools/BrowserTool.h"

#include "tools/BuiltinToolInfo.h"
#include "tools/ToolConventions.h"

#include "core/Graphemes.h"
#include "tools/BrowserDaemonClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// Reading the input and marking outside text, as the built-in tools do it.
namespace ToolInput {

// The browser's integers: a whole number as it is, a fraction cut toward zero; anything else,
// and a number outside the 64-bit range, counts as absent.
std::optional<qint64> truncatedInteger(const QJsonObject &input, const QString &key)
{
    // A missing key yields an undefined value, which is not a double, so absence and a wrong type
    // such as the string "300" leave by the same return.
    const QJsonValue value = input.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = std::trunc(value.toDouble());
    // The bounds are -2^63 and 2^63. The upper test is >= because 2^63 is exact as a double but
    // one more than qint64 can hold, and converting an out-of-range double to an integer is
    // undefined behaviour. So 299.9 gives 299, and 1e19 counts as absent.
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(number);
}

} // namespace ToolInput

// Strict counterpart of truncatedInteger, used on values that come from the server: a fraction is
// refused instead of cut, so 200.0 gives 200 but 200.5 gives nothing.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // NaN fails the first test because it is unequal to itself. Infinity equals its own truncation
    // and is caught by the range tests instead.
    if (number != std::trunc(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(number);
}

// Reads a reply field leniently: a missing or non-string member becomes an empty string, so an
// incomplete reply shortens the result text instead of raising an error.
QString textMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// How an evaluate result reads: strings as they are, numbers in decimal, the rest as JSON.
QString outputText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        // JSON numbers arrive as doubles, so whole ones are printed through qint64 to keep plain
        // digits without an exponent. Fractions, and whole numbers beyond 64 bits, take the
        // shortest form that reads back as the same double, so 0.1 stays "0.1".
        if (const std::optional<qint64> whole = wholeNumber(value))
            return QString::number(*whole);
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Reached by JSON null and by an undefined value alike.
    default:
        return QStringLiteral("null");
    }
}

// Only web pages are opened: a file:// or other local address never reaches the browser.
QString requiredWebUrl(const QJsonObject &input)
{
    const std::optional<QString> url = ToolConventions::readString(input, QStringLiteral("url"));
    if (!url || url->isEmpty())
        throw ToolError::missingParameter(QStringLiteral("url"));
    const QString scheme = QUrl(*url).scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw ToolError::executionFailed(QStringLiteral("Only http and https URLs can be opened"));
    // The caller's own spelling is handed on; the parsed QUrl serves only for the scheme test.
    return *url;
}

QJsonObject actionObject(const QString &type)
{
    QJsonObject action;
    action.insert(QStringLiteral("type"), type);
    return action;
}

ToolPropertySchema property(const QString &type, const QString &description)
{
    ToolPropertySchema schema;
    schema.type = type;
    schema.description = description;
    return schema;
}

} // namespace

BrowserTool::BrowserTool(QString name, QString description, bool requiresConfirmation)
    : m_name(std::move(name))
    , m_description(std::move(description))
    , m_requiresConfirmation(requiresConfirmation)
{
}

QString BrowserTool::defaultDescription()
{
    // The lookup key is fixed, so a tool constructed under another name still gets this text
    // unless a description is passed in.
    return BuiltinToolInfo::find(u"browser")->description;
}

ToolDefinition BrowserTool::definition() const
{
    ToolInputSchema schema;
    const QString string = QStringLiteral("string");
    const QString integer = QStringLiteral("integer");
    ToolPropertySchema action = property(string, QStringLiteral("Action to perform"));
    // These strings must match the ones execute compares against. A name added only here would end
    // in its "Unknown browser action" error, and one added only there would not be offered in the
    // schema.
    action.enumValues = QStringList {
        QStringLiteral("navigate"),
        QStringLiteral("snapshot"),
        QStringLiteral("screenshot"),
        QStringLiteral("extract"),
        QStringLiteral("click"),
        QStringLiteral("fill"),
        QStringLiteral("hover"),
        QStringLiteral("scroll"),
        QStringLiteral("type"),
        QStringLiteral("press"),
        QStringLiteral("select"),
        QStringLiteral("wait"),
        QStringLiteral("evaluate"),
        QStringLiteral("toggle_window"),
        QStringLiteral("get_state"),
        QStringLiteral("list_runs"),
    };
    schema.properties.insert(QStringLiteral("action"), action);
    schema.properties.insert(QStringLiteral("url"), property(string, QStringLiteral("URL (navigate/extract)")));
    schema.properties.insert(QStringLiteral("selector"),
        property(string,
            QStringLiteral("CSS selector (click/fill/hover/scroll/type/select/wait). Use snapshot "
                           "first to find selectors.")));
    schema.properties.insert(
        QStringLiteral("value"), property(string, QStringLiteral("Value to fill or option to select (fill/select)")));
    schema.properties.insert(QStringLiteral("text"), property(string, QStringLiteral("Text to type (type action)")));
    schema.properties.insert(QStringLiteral("key"),
        property(string, QStringLiteral("Key to press, e.g. Enter, Escape, ArrowDown (press action)")));
    schema.properties.insert(
        QStringLiteral("direction"), property(string, QStringLiteral("Scroll direction: up or down (default: down)")));
    schema.properties.insert(
        QStringLiteral("amount"), property(integer, QStringLiteral("Pixels to scroll (default 300)")));
    schema.properties.insert(
        QStringLiteral("ms"), property(integer, QStringLiteral("Milliseconds to wait (wait action, default 1000)")));
    schema.properties.insert(QStringLiteral("script"),
        property(string, QStringLiteral("JavaScript to evaluate in the page (evaluate action)")));
    schema.properties.insert(
        QStringLiteral("mode"), property(string, QStringLiteral("Snapshot mode: 'aria' (default) or 'dom'")));
    // Which other fields are needed depends on the action, which this list cannot express, so
    // execute checks them in the branch concerned.
    schema.required = {QStringLiteral("action")};
    return ToolDefinition {m_name, m_description, schema};
}

QCoro::Task<QString> BrowserTool::execute(QJsonObject input, CancellationToken cancel)
{
    // An unreachable server wins over every fault of the input.
    co_await BrowserDaemonClient::resolveDaemonURL(cancel);

    const QString action = ToolConventions::requireString(input, QStringLiteral("action"));
    // Both helpers hold a reference to input. That stays valid across the co_awaits because input
    // is a by-value parameter and therefore lives in the coroutine's frame.
    const auto optionalText = [&input](const char *key) { return ToolConventions::readString(input, QString::fromLatin1(key)); };
    const auto requiredText
        = [&input](const char *key) { return ToolConventions::requireString(input, QString::fromLatin1(key)); };

    if (action == QLatin1String("navigate")) {
        const QString url = requiredWebUrl(input);
        QJsonObject body;
        body.insert(QStringLiteral("url"), url);
        const QJsonObject reply = co_await BrowserDaemonClient::postToDaemon(QStringLiteral("/navigate"), body, cancel);
        // The server may report a different address from the one asked for, for example after a
        // redirect, and that one is shown. The requested URL stands in when the reply has none,
        // and a missing status reads as 0.
        const QJsonValue finalUrl = reply.value(QLatin1String("url"));
        const qint64 status = wholeNumber(reply.value(QLatin1String("status"))).value_or(0);
        co_return QString::fromUtf16(ToolConventions::untrustedMarker) + QStringLiteral("Navigated to ")
            + (finalUrl.isString() ? finalUrl.toString() : url) + QStringLiteral(" \u2014 \"")
            + textMember(reply, QStringLiteral("title")) + QStringLiteral("\" (status ") + QString::number(status)
            + u')';
    }
    if (action == QLatin1String("snapshot")) {
        QJsonObject body;
        // The mode is passed on as given, without a check against 'aria' and 'dom'.
        body.insert(QStringLiteral("mode"), optionalText("mode").value_or(QStringLiteral("aria")));
        const QJsonObject reply = co_await BrowserDaemonClient::postToDaemon(QStringLiteral("/snapshot"), body, cancel);
        co_return QString::fromUtf16(ToolConventions::untrustedMarker) + textMember(reply, QStringLiteral("content"));
    }
    if (action == QLatin1String("screenshot")) {
        const QJsonObject reply
            = co_await BrowserDaemonClient::postToDaemon(QStringLiteral("/screenshot"), QJsonObject(), cancel);
        co_return QStringLiteral("Screenshot saved to ") + textMember(reply, QStringLiteral("filePath"));
    }
    if (action == QLatin1String("extract")) {
        const QString url = requiredWebUrl(input);
        QJsonObject body;
        body.insert(QStringLiteral("url"), url);
        const QJsonObject reply = co_await BrowserDaemonClient::postToDaemon(QStringLiteral("/extract"), body, cancel);
        // The text is cut before the marker is put in front, so the marker does not count toward
        // maxTextLength and cannot be cut off.
        co_return QString::fromUtf16(ToolConventions::untrustedMarker)
            + Graphemes::truncated(textMember(reply, QStringLiteral("markdown")), BrowserDaemonClient::maxTextLength,
                QStringLiteral("\n[truncated]"));
    }

    // Built before the name is known to be valid. That is harmless, since an unknown name throws
    // in the last branch below and nothing has been posted by then.
    QJsonObject sent = actionObject(action);
    if (action == QLatin1String("click") || action == QLatin1String("hover")) {
        sent.insert(QStringLiteral("selector"), requiredText("selector"));
    } else if (action == QLatin1String("fill") || action == QLatin1String("select")) {
        sent.insert(QStringLiteral("selector"), requiredText("selector"));
        // A missing value is sent as an empty string, so the key is present in the request either
        // way. The text of "type" is treated the same.
        sent.insert(QStringLiteral("value"), optionalText("value").value_or(QString()));
    } else if (action == QLatin1String("scroll")) {
        if (const auto selector = optionalText("selector"))
            sent.insert(QStringLiteral("selector"), *selector);
        // Only the exact string "up" scrolls up; a missing direction, or another spelling such as
        // "Up", means down.
        sent.insert(QStringLiteral("direction"),
            optionalText("direction") == QStringLiteral("up") ? QStringLiteral("up") : QStringLiteral("down"));
        // Without a usable amount the key is left out, so the default of 300 named in the schema
        // is not applied here.
        if (const auto amount = ToolInput::truncatedInteger(input, QStringLiteral("amount")))
            sent.insert(QStringLiteral("amount"), *amount);
    } else if (action == QLatin1String("type")) {
        sent.insert(QStringLiteral("selector"), requiredText("selector"));
        sent.insert(QStringLiteral("text"), optionalText("text").value_or(QString()));
    } else if (action == QLatin1String("press")) {
        // Enter is the key when none is named. The selector is optional here, unlike for "type",
        // and is sent only when given.
        sent.insert(QStringLiteral("key"), optionalText("key").value_or(QStringLiteral("Enter")));
        if (const auto selector = optionalText("selector"))
            sent.insert(QStringLiteral("selector"), *selector);
    } else if (action == QLatin1String("wait")) {
        // 2500.7 is sent as 2500, while the string "2500" is not a number and falls back to 1000.
        sent.insert(QStringLiteral("ms"), ToolInput::truncatedInteger(input, QStringLiteral("ms")).value_or(1000));
    } else if (action == QLatin1String("evaluate")) {
        sent.insert(QStringLiteral("script"), requiredText("script"));
    } else if (action == QLatin1String("toggle_window")) {
        const QJsonObject reply
            = co_await BrowserDaemonClient::postToDaemon(QStringLiteral("/toggle-window"), QJsonObject(), cancel);
        // Only a JSON true reads as shown; a reply without the field is reported as hidden.
        const QJsonValue visible = reply.value(QLatin1String("visible"));
        co_return QStringLiteral("Browser window ")
            + (visible.isBool() && visible.toBool() ? QStringLiteral("shown") : QStringLiteral("hidden")) + u'.';
    } else if (action == QLatin1String("get_state") || action == QLatin1String("list_runs")) {
        const QString path = action == QLatin1String("get_state") ? QStringLiteral("/state") : QStringLiteral("/runs");
        co_return QString::fromUtf16(ToolConventions::untrustedMarker) + co_await BrowserDaemonClient::getFromDaemon(path, cancel);
    } else {
        throw ToolError::executionFailed(QStringLiteral("Unknown browser action: ") + action);
    }
    // Reached only by the branches that filled in sent; the window and state branches have already
    // returned.
    co_return co_await act(sent, cancel);
}

QCoro::Task<QString> BrowserTool::act(QJsonObject action, CancellationToken cancel)
{
    QJsonObject body;
    // The endpoint takes a list of actions. Exactly one is sent, which is why formatActionResult
    // looks only at the first result.
    body.insert(QStringLiteral("actions"), QJsonArray {action});
    const QJsonObject reply = co_await BrowserDaemonClient::postToDaemon(QStringLiteral("/act"), body, cancel);
    // action is needed again after the suspension, as the fallback for the name in the result
    // text, so it is taken by value.
    co_return formatActionResult(reply, action);
}

QString BrowserTool::formatActionResult(const QJsonObject &response, const QJsonObject &sentAction)
{
    const QJsonValue results = response.value(QLatin1String("results"));
    const QJsonArray list = results.toArray();
    const bool allObjects = std::all_of(list.begin(), list.end(), [](const QJsonValue &v) { return v.isObject(); });
    // all_of is true for an empty list, so the isEmpty test is what keeps list.first() below from
    // running on nothing. A single entry that is not an object discards the whole list.
    if (!results.isArray() || list.isEmpty() || !allObjects)
        return QStringLiteral("Action completed (no result data).");

    const QJsonObject first = list.first().toObject();
    const QJsonValue success = first.value(QLatin1String("success"));
    // toObject on a missing member gives an empty object, so the chain ends in an undefined value
    // instead of failing, and the name falls back to the type that was sent.
    const QJsonValue reportedType = first.value(QLatin1String("action")).toObject().value(QLatin1String("type"));
    const QString name
        = reportedType.isString() ? reportedType.toString() : textMember(sentAction, QStringLiteral("type"));
    const qint64 duration = wholeNumber(first.value(QLatin1String("duration"))).value_or(0);

    // Success has to be stated: a missing or non-boolean flag counts as failure, with "unknown
    // error" when no error text came along.
    if (!(success.isBool() && success.toBool())) {
        const QJsonValue error = first.value(QLatin1String("error"));
        throw ToolError::executionFailed(name + QStringLiteral(" failed: ")
            + (error.isString() ? error.toString() : QStringLiteral("unknown error")));
    }
    const QString done = name + QStringLiteral(" succeeded (") + QString::number(duration) + QStringLiteral("ms).");
    // contains separates an output of null, which prints "Result: null", from no output at all,
    // which gives just the plain line. With output 4 and duration 12 the text after the marker is
    // "evaluate succeeded (12ms). Result: 4".
    if (name == QLatin1String("evaluate") && first.contains(QLatin1String("output")))
        // The value comes from the page.
        return QString::fromUtf16(ToolConventions::untrustedMarker) + done + QStringLiteral(" Result: ")
            + outputText(first.value(QLatin1String("output")));
    return done;
}

} // namespace kestrune
