/*
 * Sorts an address into open, ask or refuse by its scheme; text is trimmed and parsed strictly
 * first, so a malformed address arrives invalid and is refused.
 */
#include "chat/LinkPolicy.h"

namespace kestrune::LinkPolicy {

Action actionFor(const QUrl &url)
{
    if (!url.isValid())
        return Action::Refuse;
    const QString scheme = url.scheme().toLower();
    // "http:page" has no host and is refused.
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
    return actionFor(QUrl(address.trimmed(), QUrl::StrictMode));
}

} // namespace kestrune::LinkPolicy
