#pragma once

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// Whether the "Latest" button shows: the end of the list lies `distance` below the visible
// area. It appears past 100 and leaves only within 28, so it does not flicker at one edge.
bool jumpToLatestVisible(double distance, bool shown);

// The rules of the transcript's list that QML may not hold itself: when it follows new
// content, when the "Latest" button shows, the order a screen reader reads its rows in, and
// where a block's text ends for a selection.
class TranscriptRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double followWithin READ followWithin CONSTANT)
    // A place after the end of a block's text, whatever its length (TranscriptSelection).
    Q_PROPERTY(int blockEnd READ blockEnd CONSTANT)
public:
    static TranscriptRules *create(QQmlEngine *, QJSEngine *);

    static constexpr double showLatestBeyond = 100;
    static constexpr double hideLatestWithin = 28;
    // A list the user scrolled follows new content again once its end is this close.
    static constexpr double followDistance = 2;

    double followWithin() const { return followDistance; }
    int blockEnd() const;

    Q_INVOKABLE bool jumpToLatestVisible(double distance, bool shown) const;
    // Stacks the children of `parent` that have the property `marker` set in the order a list
    // running from the bottom up shows them, top first (their `index`, highest first): a
    // screen reader lists an item's children in this order, the list makes them as they come
    // into view.
    Q_INVOKABLE void orderByIndex(QQuickItem *parent, const QString &marker) const;

private:
    TranscriptRules() = default;
};

} // namespace kestrune
