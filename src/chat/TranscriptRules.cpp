/*
 * Hands QML the transcript's distances and small decisions, passing the work on to the free
 * jumpToLatestVisible, TranscriptSelection and stackInOrder.
 */
#include "chat/TranscriptRules.h"

#include "app/ItemOrder.h"
#include "chat/TranscriptSelection.h"

#include <QQmlEngine>

namespace kestrune {

bool jumpToLatestVisible(double distance, bool shown)
{
    // At a distance of 60, between the two limits, the answer is whatever `shown` already was.
    return distance > (shown ? TranscriptRules::hideLatestWithin : TranscriptRules::showLatestBeyond);
}

TranscriptRules *TranscriptRules::create(QQmlEngine *, QJSEngine *)
{
    auto *rules = new TranscriptRules;
    // The QML engine deletes the object; no pointer to it is kept here.
    QQmlEngine::setObjectOwnership(rules, QQmlEngine::JavaScriptOwnership);
    return rules;
}

int TranscriptRules::blockEnd() const
{
    return TranscriptSelection::endOfBlock;
}

bool TranscriptRules::jumpToLatestVisible(double distance, bool shown) const
{
    return kestrune::jumpToLatestVisible(distance, shown);
}

void TranscriptRules::orderByIndex(QQuickItem *parent, const QString &marker) const
{
    stackInOrder(parent, marker.toUtf8(), QByteArrayLiteral("index"), true);
}

} // namespace kestrune
