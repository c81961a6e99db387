/*
 * Gives QML one process-wide object that forwards to the clipboard, link, settings and icon code.
 * A link to a local file takes two calls: openLink() returns the path to show, and
 * confirmFileLink() then confirms the address.
 */
#include "chat/ChatSupport.h"

#include "app/Clipboard.h"
#include "app/IconProvider.h"
#include "chat/LocalImage.h"
#include "core/Delay.h"
#include "core/UserSettings.h"
#include "text/LinkPolicy.h"

#include <QJSEngine>
#include <QUrl>

namespace kestrune {

ChatSupport::ChatSupport()
{
    setOpener({});
}

ChatSupport &ChatSupport::instance()
{
    // Never deleted, so its destructor does not run during static teardown.
    static ChatSupport *support = new ChatSupport;
    return *support;
}

ChatSupport *ChatSupport::create(QQmlEngine *, QJSEngine *)
{
    ChatSupport *support = &instance();
    // Otherwise the QML engine would own the singleton and delete it, leaving instance() dangling.
    QJSEngine::setObjectOwnership(support, QJSEngine::CppOwnership);
    return support;
}

void ChatSupport::setOpener(LinkOpener::Opener opener)
{
    // Null on the first call, from the constructor, which delete accepts.
    delete m_opener;
    m_opener = opener ? new LinkOpener(std::move(opener), this) : new LinkOpener(this);
}

void ChatSupport::copyPlainText(const QString &text) const
{
    Clipboard::copyPlainText(text);
}

QString ChatSupport::localImageSource(const QString &address) const
{
    const auto path = LocalImage::pathFor(address);
    return path ? QUrl::fromLocalFile(*path).toString() : QString();
}

bool ChatSupport::opensAsLink(const QString &address) const
{
    return LinkPolicy::actionFor(address) != LinkPolicy::Action::Refuse;
}

QString ChatSupport::openLink(const QString &address)
{
    QString path;
    // The slot writes to a local, so the connection must end before the return; only a request
    // emitted during activate() is caught.
    const auto asked = connect(m_opener, &LinkOpener::confirmationRequested, this,
        [&path](const QString &, const QString &filePath) { path = filePath; });
    m_opener->activate(address);
    disconnect(asked);
    return path;
}

void ChatSupport::confirmFileLink(const QString &address)
{
    m_opener->confirm(address);
}

bool ChatSupport::tooltipsEnabled() const
{
    // Counts as on while no value is stored.
    return UserSettings::instance().boolean(tooltipsEnabledKey, true);
}

bool ChatSupport::hasSymbol(const QString &name) const
{
    return !IconProvider::iconPath(name).isEmpty();
}

int ChatSupport::scaled(int milliseconds) const
{
    return int(Delay::scaled(std::chrono::milliseconds(milliseconds)).count());
}

} // namespace kestrune
