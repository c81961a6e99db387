/*
 * Sends an address through LinkPolicy and either opens it, holds it until the user confirms, or
 * drops it.
 */
#include "app/LinkOpener.h"

#include "text/LinkPolicy.h"

#include <QDesktopServices>

namespace kestrune {

LinkOpener::LinkOpener(QObject *parent)
    : LinkOpener([](const QUrl &url) { QDesktopServices::openUrl(url); }, parent)
{
}

LinkOpener::LinkOpener(Opener opener, QObject *parent)
    : QObject(parent)
    , m_open(std::move(opener))
{
}

bool LinkOpener::activate(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    switch (LinkPolicy::actionFor(url)) {
    case LinkPolicy::Action::Open:
        m_open(LinkPolicy::openableForm(url));
        return true;
    case LinkPolicy::Action::AskFirst:
        // Kept untrimmed, exactly as signalled, because confirm() compares the whole text; a later
        // request replaces it.
        m_awaiting = address;
        Q_EMIT confirmationRequested(address, url.toLocalFile());
        return false;
    case LinkPolicy::Action::Refuse:
        return false;
    }
    return false;
}

void LinkOpener::confirm(const QString &address)
{
    // Only the file the user was just shown opens.
    if (address.isEmpty() || address != m_awaiting)
        return;
    // Cleared before opening, so one answer opens the file once and a repeated confirm() does
    // nothing.
    m_awaiting.clear();
    m_open(QUrl(address.trimmed(), QUrl::StrictMode));
}

} // namespace kestrune
