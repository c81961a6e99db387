/*
 * Decides by scheme whether an address opens, needs a question first or is refused, and separately
 * cuts a mail address down to a fixed list of query fields. The text overload only parses, then
 * leaves the verdict to the QUrl one.
 */
#include "text/LinkPolicy.h"

#include <QStringList>

namespace kestrune::LinkPolicy {

Action actionFor(const QUrl &url)
{
    if (!url.isValid())
        return Action::Refuse;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https"))
        return url.host().isEmpty() ? Action::Refuse : Action::Open;
    if (scheme == QLatin1StringView("mailto"))
        return Action::Open;
    if (scheme == QLatin1StringView("file"))
        return url.toLocalFile().isEmpty() ? Action::Refuse : Action::AskFirst;
    return Action::Refuse;
}

Action actionFor(const QString &address)
{
    // Strict parsing makes a malformed address invalid, which the first check of the other
    // overload refuses.
    return actionFor(QUrl(address.trimmed(), QUrl::StrictMode));
}

QUrl openableForm(const QUrl &url)
{
    if (url.scheme().toLower() != QLatin1StringView("mailto"))
        return url;
    static const QStringList kept {
        QStringLiteral("to"), QStringLiteral("cc"), QStringLiteral("subject"), QStringLiteral("body")};
    QStringList fields;
    // Split the encoded query, so an "&" or "=" inside a value stays where it was.
    const QStringList items = url.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts);
    for (const QString &item : items) {
        // The name is decoded and lowercased for the comparison only, so "%43C=x" counts as "cc";
        // the kept field goes back still encoded.
        const QString name = QUrl::fromPercentEncoding(item.section(u'=', 0, 0).toLatin1()).toLower();
        if (kept.contains(name))
            fields.append(item);
    }
    QUrl result(url);
    result.setFragment(QString()); // a null text takes the part away
    result.setQuery(fields.isEmpty() ? QString() : fields.join(u'&'), QUrl::StrictMode);
    return result;
}

} // namespace kestrune::LinkPolicy
