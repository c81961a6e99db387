/*
 * Turns a tool call, given as its name, JSON input and result, into the symbol, phrase and detail
 * of a row. describe() parses the input once, phrasesFor() gives the wordings for running, done
 * and failed by the tool's name, and describe() picks one of them from the state of the call. The
 * detail comes from resultDetail(); a shell command that is not reported as an error goes through
 * commandDetail() first, which puts a non-zero exit status in front. Where a tool's wording needs
 * a field that the input lacks, the raw input usually stands in for it.
 */
#include "app/ToolActivityPhrases.h"

#include "core/Graphemes.h"
#include "core/TextBreaks.h"
#include "core/UntrustedText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace kestrune::ToolActivityPhrases {

namespace {

const QString ellipsis = QStringLiteral("\u2026");
const QString quote = QStringLiteral("\"");

// Text of nothing but whitespace gives an empty string: begin runs up to end, and the second loop
// then has nothing to do.
QString trimmedOfWhitespace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin].isSpace() || isLineBreak(text[begin])))
        ++begin;
    while (end > begin && (text[end - 1].isSpace() || isLineBreak(text[end - 1])))
        --end;
    return text.sliced(begin, end - begin);
}

// An empty line counts as blank too. Only spaces and tabs are looked at, so a line holding a
// no-break space is not blank.
bool isOnlyBlanks(QStringView line)
{
    for (QChar c : line) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

// A value of another type counts as missing: {"command": 5} gives the fallback. An empty string is
// a string and is returned as it is.
QString fieldOr(const QJsonObject &input, const QString &field, const QString &fallback)
{
    const QJsonValue value = input.value(field);
    return value.isString() ? value.toString() : fallback;
}

// The file tools take `file_path`; `path` is read only when that is missing.
QString filePathOr(const QJsonObject &input, const QString &fallback)
{
    return fieldOr(input, QStringLiteral("file_path"), fieldOr(input, QStringLiteral("path"), fallback));
}

// An address without a scheme parses as a relative path, which is valid but has no host, so
// callers have to expect an empty result.
QString hostOf(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() ? url.host() : QString();
}

// The last component of a path: "dir/" is "dir", "/" stays "/".
QString lastPathComponent(QString path)
{
    // The size check keeps the last slash of a path made only of slashes; "a//" becomes "a".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == QLatin1StringView("/"))
        return path;
    // Without a slash lastIndexOf() gives -1, so the whole name is taken from 0.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Letters after the first of a word are lowered, so "HTTP_get" becomes "Http Get".
QString capitalisedWords(QString name)
{
    name.replace(u'_', u' ');
    bool wordStart = true;
    for (QChar &c : name) {
        if (c.isLetterOrNumber()) {
            c = wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        } else {
            // An apostrophe does not begin a word: "don't_stop" becomes "Don't Stop", not "Don'T
            // Stop".
            wordStart = c != u'\'';
        }
    }
    return name;
}

// `failed` is what a row whose call was refused or went wrong says: never the words of a
// call that did its work.
struct Phrases {
    QString symbol;
    QString running;
    QString done;
    // Whether a call that did its work shows the start of its result. A failed call shows its
    // reason whatever this says.
    bool hasDetail = false;
    QString failed;
};

// The wording depends on the action field, and a missing or unknown action gets the general one at
// the end. hasDetail stays false, so what a page returned is not shown unless the call failed.
Phrases browserPhrases(const QJsonObject &input)
{
    const QString action = fieldOr(input, QStringLiteral("action"), QString());
    const QString host = hostOf(fieldOr(input, QStringLiteral("url"), QString()));
    Phrases p {QStringLiteral("safari"), {}, {}};
    if (action == QLatin1StringView("navigate")) {
        p.running = QStringLiteral("Going to ") + host + ellipsis;
        p.done = QStringLiteral("Went to ") + host;
        p.failed = QStringLiteral("Could not go to ") + host;
    } else if (action == QLatin1StringView("click")) {
        p.running = QStringLiteral("Clicking") + ellipsis;
        p.done = QStringLiteral("Clicked");
        p.failed = QStringLiteral("Could not click");
    } else if (action == QLatin1StringView("fill")) {
        p.running = QStringLiteral("Typing") + ellipsis;
        p.done = QStringLiteral("Typed in field");
        p.failed = QStringLiteral("Could not type in field");
    } else if (action == QLatin1StringView("snapshot")) {
        p.running = QStringLiteral("Looking at page") + ellipsis;
        p.done = QStringLiteral("Looked at page");
        p.failed = QStringLiteral("Could not look at page");
    } else if (action == QLatin1StringView("extract")) {
        p.running = QStringLiteral("Grabbing content") + ellipsis;
        p.done = QStringLiteral("Grabbed content");
        p.failed = QStringLiteral("Could not grab content");
    } else if (action == QLatin1StringView("screenshot")) {
        p.running = QStringLiteral("Taking screenshot") + ellipsis;
        p.done = QStringLiteral("Took a screenshot");
        p.failed = QStringLiteral("Could not take a screenshot");
    } else {
        p.running = QStringLiteral("Browsing") + ellipsis;
        p.done = QStringLiteral("Used browser");
        p.failed = QStringLiteral("Could not use browser");
    }
    return p;
}

Phrases phrasesFor(const QString &name, const QString &rawInput, const QJsonObject &input)
{
    // The whole raw input stands in for a missing field, so that the row still tells something
    // about the call.
    auto shown = [&](const char *field) { return fieldOr(input, QString::fromLatin1(field), rawInput); };
    // Adds the ellipsis to the running phrase itself, so callers pass that phrase without one.
    auto both = [](const char *symbol, const QString &running, const QString &done, const QString &failed) {
        return Phrases {QString::fromLatin1(symbol), running + ellipsis, done, false, failed};
    };
    if (name == QLatin1StringView("shell_command")) {
        // Trimmed before the cut, so that leading line breaks do not use up the 50 characters.
        const QString x = Graphemes::prefix(trimmedOfWhitespace(shown("command")), 50);
        Phrases p
            = both("terminal", QStringLiteral("$ ") + x, QStringLiteral("$ ") + x, QStringLiteral("Failed: $ ") + x);
        p.hasDetail = true;
        return p;
    }
    if (name == QLatin1StringView("web_search")) {
        const QString x = quote + shown("query") + quote;
        return both("magnifyingglass", QStringLiteral("Googling ") + x, QStringLiteral("Googled ") + x,
            QStringLiteral("Search failed: ") + x);
    }
    if (name == QLatin1StringView("web_fetch")) {
        const QString address = shown("url");
        // The host alone is enough for the row. When none can be read, the start of the address is
        // shown, or of the raw input if there was no address.
        QString x = hostOf(address);
        if (x.isEmpty())
            x = Graphemes::prefix(address, 40);
        return both("globe", QStringLiteral("Checking ") + x, QStringLiteral("Checked ") + x,
            QStringLiteral("Could not check ") + x);
    }
    if (name == QLatin1StringView("file_read")) {
        const QString x = lastPathComponent(filePathOr(input, rawInput));
        return both("doc.text", QStringLiteral("Opening ") + x, QStringLiteral("Opened ") + x,
            QStringLiteral("Not opened: ") + x);
    }
    if (name == QLatin1StringView("file_write")) {
        const QString x = lastPathComponent(filePathOr(input, rawInput));
        return both("doc.badge.plus", QStringLiteral("Saving ") + x, QStringLiteral("Saved ") + x,
            QStringLiteral("Not saved: ") + x);
    }
    if (name == QLatin1StringView("file_search")) {
        const QString x = shown("pattern");
        return both("folder", QStringLiteral("Looking for ") + x, QStringLiteral("Looked for ") + x,
            QStringLiteral("Search failed: ") + x);
    }
    if (name == QLatin1StringView("grep")) {
        const QString x = quote + shown("pattern") + quote;
        return both("text.magnifyingglass", QStringLiteral("Grep-ing ") + x, QStringLiteral("Grep'd ") + x,
            QStringLiteral("Grep failed: ") + x);
    }
    if (name == QLatin1StringView("memory_write"))
        return both("memorychip", QStringLiteral("Noting"), QStringLiteral("Noted"), QStringLiteral("Not noted"));
    if (name == QLatin1StringView("memory_read"))
        return both("memorychip", QStringLiteral("Checking notes"), QStringLiteral("Checked notes"),
            QStringLiteral("Could not check notes"));
    if (name == QLatin1StringView("browser"))
        return browserPhrases(input);
    // A tool not named above is shown by its own name: "send_mail" reads "Send Mail…" while it
    // runs and "Failed: Send Mail" when it fails. Since that says little, the row also shows the
    // start of the result.
    const QString x = capitalisedWords(name);
    Phrases p = both("bolt", x, x, QStringLiteral("Failed: ") + x);
    p.hasDetail = true;
    return p;
}

} // namespace

// Gives nothing while the call runs, when there is no result, or when the result is only
// whitespace, even for an error.
std::optional<QString> resultDetail(bool isDone, const std::optional<QString> &result, bool isError)
{
    if (!isDone || !result)
        return std::nullopt;
    // The marker is for the model; the row shows the answer itself.
    const QString trimmed = trimmedOfWhitespace(UntrustedText::withoutMarker(*result).toString());
    if (trimmed.isEmpty())
        return std::nullopt;
    QStringView piece = trimmed;
    qsizetype start = 0;
    // The loop goes one past the last character, so that the end of the text closes a line as a
    // break does. The size is tested first, which keeps trimmed[i] in range.
    for (qsizetype i = 0; i <= trimmed.size(); ++i) {
        if (i == trimmed.size() || isLineBreak(trimmed[i])) {
            const QStringView line = QStringView(trimmed).sliced(start, i - start);
            if (!isOnlyBlanks(line)) {
                piece = line;
                break;
            }
            start = i + 1;
        }
    }
    // The cut comes before "Error: " is added, so a failure's line can hold 87 characters.
    const QString text = Graphemes::prefix(piece.toString(), 80);
    // Failures the executor reports already begin with the word.
    const bool saysError = text.startsWith(QLatin1String("Error:"), Qt::CaseInsensitive);
    return isError && !saysError ? QStringLiteral("Error: ") + text : text;
}

namespace {

// A command that ended with a status other than 0: the shell tool gives it as the output's last
// line, after what the command wrote, and that status is what the row has to say first. The
// "STDERR:" line only heads the error output; the row shows what follows it.
std::optional<QString> commandDetail(const QString &result)
{
    // Trimmed before splitting, so that the exit line is the last one even when a line break
    // follows it.
    QStringList lines = trimmedOfWhitespace(UntrustedText::withoutMarker(result).toString()).split(u'\n');
    lines.removeIf([](const QString &line) { return line == QLatin1StringView("STDERR:"); });
    static const QRegularExpression exitLine(QStringLiteral("^\\[Exit code: (-?\\d+)\\]$"));
    // A result that is only "STDERR:" leaves no lines, and last() must not be called on an empty
    // list. The default match reports no match.
    const QRegularExpressionMatch exit = lines.isEmpty() ? QRegularExpressionMatch() : exitLine.match(lines.last());
    if (!exit.hasMatch())
        return resultDetail(true, lines.join(u'\n'), false);
    // Taken out so that the status is not shown a second time as the command's output.
    lines.removeLast();
    const QString status = QStringLiteral("Exit code ") + exit.captured(1);
    const std::optional<QString> first = resultDetail(true, lines.join(u'\n'), false);
    // The command wrote nothing: "[Exit code: 2]" alone gives "Exit code 2".
    if (!first)
        return status;
    // The status and the ": " count towards the 80 characters: "Exit code 1" has 11, which leaves
    // 67 for the output.
    return status + QStringLiteral(": ") + Graphemes::prefix(*first, 80 - status.size() - 2);
}

} // namespace

Description describe(
    const QString &name, const QString &input, const std::optional<QString> &result, bool isError, bool isDone)
{
    // Text that does not parse gives a null document, which is not an object, so the fields are
    // then looked up in an empty one.
    const QJsonDocument json = QJsonDocument::fromJson(input.toUtf8());
    const QJsonObject object = json.isObject() ? json.object() : QJsonObject();
    const Phrases p = phrasesFor(name, input, object);
    Description d;
    d.symbol = p.symbol;
    // A refused or failed call is said to be so, with its reason beneath.
    const bool failed = isDone && isError;
    // isError has no effect until the call is done; before that the running phrase is shown.
    d.phrase = failed ? p.failed : isDone ? p.done : p.running;
    // A command that ended with a non-zero status but is not marked as an error is handled here.
    // One marked as an error takes the branch below, where its first line gets "Error: " in front.
    if (isDone && !isError && result && name == QLatin1StringView("shell_command"))
        d.detail = commandDetail(*result);
    else if (p.hasDetail || failed)
        d.detail = resultDetail(isDone, result, isError);
    return d;
}

} // namespace kestrune::ToolActivityPhrases
