#pragma once

#include "app/LinkOpener.h"

#include <QObject>
#include <QQuickTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// What the views do with the links and images of a text they show, which QML may not decide
// itself: opening a link (a local file only once the user has seen its path), whether an image
// shows from a local file or falls back to a link, and where the links of a laid-out text are.
class TextLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static TextLinks *create(QQmlEngine *, QJSEngine *);
    static TextLinks &instance();

    // A file: address for the image view, or "" when the image must show its fallback.
    Q_INVOKABLE QString localImageSource(const QString &address) const;
    // Whether an image's fallback label may be a link (an address that would open).
    Q_INVOKABLE bool opensAsLink(const QString &address) const;
    // Opens a web or mail address at once; for a local file returns its path, which the view
    // shows to the user before confirmFileLink(); returns "" otherwise.
    Q_INVOKABLE QString openLink(const QString &address);
    Q_INVOKABLE void confirmFileLink(const QString &address);
    // The links of a text item's document, in order, as {start, end, address, label}: places
    // in its text, so that each link can be shown to a screen reader and reached by keyboard.
    Q_INVOKABLE QVariantList linksIn(QQuickTextDocument *document) const;

    // Tests see what would open instead of starting a program.
    void setOpener(LinkOpener::Opener opener);

private:
    TextLinks();
    LinkOpener *m_opener = nullptr;
};

} // namespace kestrune
