#pragma once

#include <QObject>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// Whether the "Latest" button shows: the end of the list lies `distance` below the visible
// area. It appears past 100 and leaves only within 28, so it does not flicker at one edge.
bool jumpToLatestVisible(double distance, bool shown);

// What the transcript's QML rows ask of C++: the tool phrases, the plain-text reading of an
// answer for copying, and the scroll rule above.
class TranscriptSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double followWithin READ followWithin CONSTANT)
    // A place after the end of a block's text, whatever its length (TranscriptSelection).
    Q_PROPERTY(int blockEnd READ blockEnd CONSTANT)
public:
    static TranscriptSupport *create(QQmlEngine *, QJSEngine *);

    static constexpr double showLatestBeyond = 100;
    static constexpr double hideLatestWithin = 28;
    // A list the user scrolled follows new content again once its end is this close.
    static constexpr double followDistance = 2;
    // The copy mark's time on screen.
    static constexpr int copyConfirmationMs = 2000;

    double followWithin() const { return followDistance; }
    int blockEnd() const;

    Q_INVOKABLE bool jumpToLatestVisible(double distance, bool shown) const;
    // {symbol, phrase, detail} of a tool row; detail is "" when there is none. `result` is a
    // string or null.
    Q_INVOKABLE QVariantMap describeTool(
        const QString &name, const QString &input, const QVariant &result, bool isError, bool isDone) const;
    Q_INVOKABLE QString plainText(const QString &markdown) const;
    // The links of a text item's document, in order, as {start, end, address, label}: places
    // in its text, so that each link can be shown to a screen reader and reached by keyboard.
    Q_INVOKABLE QVariantList linksIn(QQuickTextDocument *document) const;
    // Stacks the children of `parent` that have the property `marker` set in the order a list
    // running from the bottom up shows them, top first (their `index`, highest first): a
    // screen reader lists an item's children in this order, the list makes them as they come
    // into view.
    Q_INVOKABLE void orderByIndex(QQuickItem *parent, const QString &marker) const;
    Q_INVOKABLE int copyConfirmation() const;

private:
    TranscriptSupport() = default;
};

} // namespace kestrune
