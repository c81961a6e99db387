#include "chat/TranscriptRules.h"

#include "chat/TranscriptSelection.h"

#include <QQmlEngine>

namespace kestrune {

bool jumpToLatestVisible(double distance, bool shown)
{
    return distance > (shown ? TranscriptRules::hideLatestWithin : TranscriptRules::showLatestBeyond);
}

TranscriptRules *TranscriptRules::create(QQmlEngine *, QJSEngine *)
{
    auto *rules = new TranscriptRules;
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
    if (!parent)
        return;
    const QByteArray property = marker.toUtf8();
    QList<std::pair<int, QQuickItem *>> rows;
    for (QQuickItem *child : parent->childItems()) {
        if (child->property(property.constData()).toBool())
            rows.append({child->property("index").toInt(), child});
    }
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (qsizetype i = 1; i < rows.size(); ++i)
        rows[i].second->stackAfter(rows[i - 1].second);
}

} // namespace kestrune
