#include "core/SecretScrubber.h"

#include "core/KeychainHelper.h"

#include <QRegularExpression>
#include <algorithm>

namespace kestrune {

namespace {

const QString &redactedText()
{
    static const QString text = QString::fromUtf16(SecretScrubber::redacted);
    return text;
}

struct Pattern {
    QRegularExpression expression;
    bool keepPrefix; // capture 1 is kept in front of the redaction
};

// Names whose value is a secret, in JSON members and "name: value" lines.
#define SECRET_NAME                                                                                                   \
    "[A-Za-z0-9_-]*(?:api[_-]?key|apikey|access[_-]?key|private[_-]?key|secret[_-]?key|secret|token|password|passwd)"
// Where a key may start: after no key character, or right after an escaped line break (a log
// record writes a break inside its message as "\n").
#define KEY_START "(?:(?<=\\\\[nrt])|(?<![A-Za-z0-9_-]))"

const QList<Pattern> &patterns()
{
    using RE = QRegularExpression;
    const auto caseless = RE::CaseInsensitiveOption;
    static const QList<Pattern> list {
        // Header values first: they swallow a bearer token on the same line.
        {RE(QStringLiteral("\\b((?:authorization|proxy-authorization|x-api-key|api-key|x-goog-api-key|"
                           "x-subscription-token|cookie|set-cookie)\\s*:\\s*)(?!\\[redacted\\])[^\\r\\n]+"),
             caseless),
            true},
        {RE(QStringLiteral("\\b(bearer\\s+)(?!\\[redacted\\])[A-Za-z0-9_.~+/=-]+"), caseless), true},
        // "api_key": "…", "authorization": "token …" and the like; the closing quote stays.
        {RE(QStringLiteral("(\"(?:" SECRET_NAME "|[A-Za-z0-9_-]*(?:authorization|cookie))[A-Za-z0-9_-]*\"\\s*:\\s*\")"
                           "(?!\\[redacted\\])(?:[^\"\\\\\\r\\n]|\\\\.)+(?=\")"),
             caseless),
            true},
        // A quoted value after "name:" or "name =" (YAML, shell, .env, config files): all of it up
        // to its closing quote, which stays.
        {RE(QStringLiteral("\\b(" SECRET_NAME "\\s*[:=]\\s*([\"']))(?!\\[redacted\\])(?:(?!\\2)[^\\\\\\r\\n]|\\\\.)+(?=\\2)"),
             caseless),
            true},
        {RE(QStringLiteral("\\b(" SECRET_NAME "\\s*:\\s*)(?!\\[redacted\\])[^\\s,;\"']+"), caseless), true},
        // "name = value" with blanks around the sign (a query's "name=value" follows below).
        {RE(QStringLiteral("\\b(" SECRET_NAME "(?:\\s+=\\s*|=\\s+))(?![=\\[\"'])[^\\s,;\"'&#]+"), caseless), true},
        // The password of a URL's user-info: scheme://user:password@host.
        {RE(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]*://[^\\s/:@]*:)(?!\\[redacted\\])[^\\s/@]+(?=@)")), true},
        {RE(QStringLiteral("\\b([A-Za-z_]*(?:key|token|secret|password|passwd|signature)=)(?!\\[redacted\\])[^&\\s#\"']+"),
             caseless),
            true},
        // Short names that are secrets only as query parameters (a signed URL's sig, an OAuth
        // code, an auth token).
        {RE(QStringLiteral("([?&;](?:sig|code|auth)=)(?!\\[redacted\\])[^&\\s#\"']+"), caseless), true},
        // Passwords on a command line: curl -u user:pass, mysql -pPASS.
        {RE(QStringLiteral("(\\bcurl\\b[^\\r\\n]*?\\s(?:-u\\s*|--user[\\s=]\\s*)[\"']?[^\\s:\"']*:)(?!\\[redacted\\])[^\\s\"']+")),
            true},
        {RE(QStringLiteral("(\\bmysql(?:dump|admin|check|import|show)?\\b[^\\r\\n]*?\\s-p)(?!\\[redacted\\])"
                           "(?:\"[^\"\\r\\n]*\"|'[^'\\r\\n]*'|[^\\s\"']+)")),
            true},
        {RE(QStringLiteral(KEY_START "(?:[sS][kK]-|AIza|gsk_|xai-|fw_)[A-Za-z0-9_-]{8,}")), false},
        {RE(QStringLiteral(KEY_START "(?:gh[pousr]_|github_pat_|hf_|pplx-)[A-Za-z0-9_]{20,}")), false},
        // A key without a prefix (Mistral's, the web search's) when the keyring cannot name it:
        // a long run mixing upper case, lower case and digits, which words, hex hashes and
        // UUIDs never are.
        {RE(QStringLiteral(KEY_START "(?=[A-Za-z0-9_-]*[A-Z])(?=[A-Za-z0-9_-]*[a-z])(?=[A-Za-z0-9_-]*[0-9])"
                           "[A-Za-z0-9_-]{24,}(?![A-Za-z0-9_-])")),
            false},
    };
    return list;
}

#undef SECRET_NAME
#undef KEY_START

// A key wrapped onto the next line: the run of key characters right after a redaction that
// ends a line (also at an escaped break, or after a shell's backslash), when it reads as key
// material (a digit, or upper case after its first letter with lower case too) rather than a
// word, and nothing else follows it on its line.
const QRegularExpression &continuedTail()
{
    static const QRegularExpression expression(
        QStringLiteral("\\[redacted\\](\\\\?\\r?\\n|\\\\r\\\\n|\\\\n)"
                       "(?=[A-Za-z0-9_+/=-]*[0-9]|[A-Za-z0-9_+/=-]+[A-Z][A-Za-z0-9_+/=-]*[a-z]|[A-Za-z0-9_+/=-]+[a-z][A-Za-z0-9_+/=-]*[A-Z])"
                       "[A-Za-z0-9_+/=-]+(?=\\r?\\n|$|\\\\[nr]|\\s)"));
    return expression;
}

} // namespace

SecretScrubber::SecretScrubber(QStringList secretValues)
{
    for (QString &value : secretValues) {
        value = value.trimmed();
        if (value.size() >= minimumSecretLength && !m_secrets.contains(value))
            m_secrets.append(value);
    }
    std::sort(
        m_secrets.begin(), m_secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

SecretScrubber SecretScrubber::fromKeychain(const QStringList &accounts)
{
    QStringList values;
    for (const QString &account : accounts) {
        if (const std::optional<QString> key = KeychainHelper::load(account))
            values.append(*key);
    }
    return SecretScrubber(std::move(values));
}

QString SecretScrubber::scrub(QString text) const
{
    for (const QString &secret : m_secrets)
        text.replace(secret, redactedText());
    for (const Pattern &pattern : patterns()) {
        QString result;
        qsizetype last = 0;
        QRegularExpressionMatchIterator it = pattern.expression.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            result += QStringView(text).mid(last, match.capturedStart() - last);
            if (pattern.keepPrefix)
                result += match.captured(1);
            result += redactedText();
            last = match.capturedEnd();
        }
        result += QStringView(text).mid(last);
        text = std::move(result);
    }
    text.replace(continuedTail(), redactedText() + QStringLiteral("\\1") + redactedText());
    return text;
}

} // namespace kestrune
