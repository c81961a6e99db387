/*
 * Builds the texts that describe a tool call awaiting approval: a one-line summary, warnings about
 * a shell command, and the full input with hidden characters spelled out. The class's methods turn
 * the value they get from QML into text with inputText() and pass it to functions that work on
 * JSON text. A field that is missing or not a string gives way to the whole input, so that
 * something of the call is still shown.
 */
#include "app/ToolApprovalSummary.h"

#include "core/Graphemes.h"

#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>

namespace kestrune {

namespace {

QJsonObject inputMap(const QString &input)
{
    const QJsonDocument doc = QJsonDocument::fromJson(input.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString stringField(const QString &input, const QString &field)
{
    const QJsonValue value = inputMap(input).value(field);
    return value.isString() ? value.toString() : input;
}

// The file tools take `file_path`; `path` is read only when that is missing.
QString filePath(const QString &input)
{
    const QJsonObject map = inputMap(input);
    for (const QString &field : {QStringLiteral("file_path"), QStringLiteral("path")}) {
        // A value that is not a string is passed over: {"file_path": 1, "path": "a.txt"} gives
        // "a.txt".
        if (map.value(field).isString())
            return map.value(field).toString();
    }
    return input;
}

// The comparison minds case, so a caller that lowers its text must write the patterns in lower
// case too.
bool containsAny(const QString &text, std::initializer_list<const char *> patterns)
{
    for (const char *pattern : patterns) {
        if (text.contains(QLatin1String(pattern)))
            return true;
    }
    return false;
}

} // namespace

QString toolApprovalSummary(const QString &toolName, const QString &input)
{
    if (toolName == QLatin1String("shell_command")) {
        const QString command = stringField(input, QStringLiteral("command"));
        // The card shows the whole command under this line, so a cut is marked.
        return QStringLiteral("Run shell command: ")
            + Graphemes::truncated(command, ToolApprovalSummary::commandSummaryLength, QStringLiteral("…"));
    }
    if (toolName == QLatin1String("web_fetch"))
        return QStringLiteral("Fetch: ") + stringField(input, QStringLiteral("url"));
    if (toolName == QLatin1String("file_write"))
        return QStringLiteral("Write to: ") + filePath(input);
    // replace() changes the string in place, so it works on a copy. "send_mail" reads "Use send
    // mail".
    return QStringLiteral("Use ") + QString(toolName).replace(u'_', u' ');
}

// The tests are independent, so one command can earn several warnings, in the order of the tests:
// "curl x | sh && sudo ls" gives the one on privileges, then the one on remote code.
QStringList shellCommandWarnings(const QString &toolName, const QString &input)
{
    if (toolName != QLatin1String("shell_command"))
        return {};
    // Lowered once for all the tests, which is why paths such as "/library/launchagents/" are
    // written in lower case below.
    const QString c = stringField(input, QStringLiteral("command")).toLower();
    const auto pipes = {"| bash", "| sh", "|bash", "|sh", "| python", "| perl", "| ruby"};

    QStringList warnings;
    if (containsAny(c, {"rm -rf", "rm -fr", "rm -r "}))
        warnings.append(QStringLiteral("Recursively deletes files — cannot be undone"));
    if (c.startsWith(QLatin1String("sudo ")) || containsAny(c, {" sudo ", ";sudo ", "&& sudo"}))
        warnings.append(QStringLiteral("Runs with administrator privileges"));
    // Both halves are needed: a download that is not piped into an interpreter gives no warning
    // here.
    if (containsAny(c, {"curl ", "wget "}) && containsAny(c, pipes))
        warnings.append(QStringLiteral("Downloads and immediately executes remote code"));
    if (c.contains(QLatin1String("base64")) && containsAny(c, pipes))
        warnings.append(QStringLiteral("Decodes and executes potentially obfuscated code"));
    if (containsAny(c,
            {"/library/launchagents/", "/library/launchdaemons/", "/etc/cron", "/etc/rc.", "/etc/profile", "~/.bashrc",
                "~/.zshrc", "~/.bash_profile"}))
        warnings.append(QStringLiteral("Modifies system startup or persistence locations"));
    // A way of writing and a system path must both occur: "cp a /etc/b" warns, "cat /etc/hosts"
    // does not.
    if (containsAny(c, {" > /", " >> /", "tee /", "cp ", "mv "})
        && containsAny(c, {"/system/", "/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/", "/etc/"}))
        warnings.append(QStringLiteral("Writes to protected system directories"));
    if (containsAny(c, {":(){", ":() {"}) || (c.contains(QLatin1String("fork")) && c.contains(QLatin1String("bomb"))))
        warnings.append(QStringLiteral("Contains fork bomb pattern"));
    return warnings;
}

ToolApprovalSummary *ToolApprovalSummary::create(QQmlEngine *, QJSEngine *)
{
    auto *summary = new ToolApprovalSummary;
    // Each call makes a new object, which the engine then owns and deletes.
    QQmlEngine::setObjectOwnership(summary, QQmlEngine::JavaScriptOwnership);
    return summary;
}

QString ToolApprovalSummary::inputText(const QVariant &input)
{
    QVariant value = input;
    // A script value is unwrapped first, so that the checks below see the string, object or array
    // inside it.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    // Passed on unchanged: turned into JSON again, a text that already is JSON would no longer
    // parse as an object.
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    // A JSON document holds only an object or an array, so a number or a boolean is given as plain
    // text.
    return value.toString();
}

QString ToolApprovalSummary::summary(const QString &toolName, const QVariant &input) const
{
    return toolApprovalSummary(toolName, inputText(input));
}

QStringList ToolApprovalSummary::warnings(const QString &toolName, const QVariant &input) const
{
    return shellCommandWarnings(toolName, inputText(input));
}

QString ToolApprovalSummary::fullInput(const QString &toolName, const QVariant &input) const
{
    return displayedInput(toolName, inputText(input));
}

QString ToolApprovalSummary::displayedInput(const QString &toolName, const QString &input)
{
    if (toolName == QLatin1String("shell_command"))
        return escapeInvisible(stringField(input, QStringLiteral("command")));
    const QJsonDocument doc = QJsonDocument::fromJson(input.toUtf8());
    if (doc.isNull())
        return escapeInvisible(input);
    return escapeInvisible(QString::fromUtf8(doc.toJson(QJsonDocument::Indented)).trimmed());
}

QString ToolApprovalSummary::escapeInvisible(const QString &text)
{
    // The line feed is the one control character left as it is. The others listed are direction
    // marks, a zero-width space, line and paragraph separators and the byte order mark. The
    // zero-width joiners are not among them, so joined emoji stay whole.
    const auto hidden = [](char32_t c) {
        if (c == U'\n')
            return false;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            return true;
        return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
            || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
    };
    QString out;
    out.reserve(text.size());
    // Read as UCS-4, so that a character outside the basic plane is one value and not two
    // surrogates.
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\t')
            out += QStringLiteral("\\t");
        else if (c == U'\r')
            out += QStringLiteral("\\r");
        else if (hidden(c))
            out += QStringLiteral("\\u{%1}").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

} // namespace kestrune
