#pragma once

#include "chat/LinkOpener.h"
#include "core/SettingsKeys.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// What the chat's QML views need from C++ and may not do themselves: the clipboard, the
// local-image check, link opening with its confirmation, the tooltip setting and the
// scalable delays.
class ChatSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static ChatSupport *create(QQmlEngine *, QJSEngine *);
    static ChatSupport &instance();

    Q_INVOKABLE void copyPlainText(const QString &text) const;
    // A file: address for the image view, or "" when the image must show its fallback.
    Q_INVOKABLE QString localImageSource(const QString &address) const;
    // Whether an image's fallback label may be a link (an address that would open).
    Q_INVOKABLE bool opensAsLink(const QString &address) const;
    // Opens a web or mail address at once; for a local file returns its path, which the view
    // shows to the user before confirmFileLink(); returns "" otherwise.
    Q_INVOKABLE QString openLink(const QString &address);
    Q_INVOKABLE void confirmFileLink(const QString &address);
    Q_INVOKABLE bool tooltipsEnabled() const;
    // Whether the symbol is among the bundled ones, so a view can draw a stand-in instead.
    Q_INVOKABLE bool hasSymbol(const QString &name) const;
    // A delay of the views in milliseconds, scaled like every other wait (tests shorten it).
    Q_INVOKABLE int scaled(int milliseconds) const;

    // Tests see what would open instead of starting a program.
    void setOpener(LinkOpener::Opener opener);

    static inline const QString tooltipsEnabledKey = QString(SettingsKeys::tooltipsEnabled);

private:
    ChatSupport();
    LinkOpener *m_opener = nullptr;
};

} // namespace kestrune
