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

const QList<Pattern> &patterns()
{
    using RE = QRegularExpression;
    static const QList<Pattern> list {
        // Header values first: they swallow a bearer token on the same line.
        {RE(QStringLiteral("\\b((?:authorization|x-api-key)\\s*:\\s*)[^\\r\\n]+"), RE::CaseInsensitiveOption), true},
        {RE(QStringLiteral("\\b(bearer\\s+)(?!\\[redacted\\])[A-Za-z0-9_.~+/=-]+"), RE::CaseInsensitiveOption), true},
        {RE(QStringLiteral("\\b([A-Za-z_]*(?:key|token)=)(?!\\[redacted\\])[^&\\s#\"']+"), RE::CaseInsensitiveOption),
            true},
        {RE(QStringLiteral("(?<![A-Za-z0-9_-])(?:sk-|AIza|gsk_|xai-|fw_)[A-Za-z0-9_-]{8,}")), false},
    };
    return list;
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
    return text;
}

} // namespace kestrune
