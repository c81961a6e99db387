/*
 * Words the gap between two instants by dividing it by the largest unit that fits. The QML
 * singleton supplies the second instant from a clock that its timer and refresh() move on.
 */
#include "app/RelativeTime.h"

#include <QQmlEngine>

namespace kestrune {

namespace {

QString count(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

QString RelativeTime::text(const QDateTime &then, const QDateTime &now)
{
    if (!then.isValid())
        return {};
    const qint64 seconds = then.secsTo(now);
    // Compared apart from the seconds, which are whole: an instant half a second ahead gives 0 and
    // would otherwise read as past.
    const bool future = then > now;
    const qint64 span = future ? -seconds : seconds;
    if (span < 60)
        // A moment ahead has not come yet, however close it is.
        return future ? QStringLiteral("in under a minute") : QStringLiteral("just now");

    QString amount;
    constexpr qint64 minute = 60, hour = 60 * minute, day = 24 * hour, week = 7 * day;
    // Division rounds down, so 7199 seconds is "1 hr". Months are 30 days and years 365: 29 days
    // give "4 wk", 364 give "12 mo".
    if (span < hour)
        amount = count(span / minute, "min", "min");
    else if (span < day)
        amount = count(span / hour, "hr", "hr");
    else if (span < week)
        amount = count(span / day, "day", "days");
    else if (span < 30 * day)
        amount = count(span / week, "wk", "wk");
    else if (span < 365 * day)
        amount = count(span / (30 * day), "mo", "mo");
    else
        amount = count(span / (365 * day), "yr", "yr");
    return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

RelativeTime *RelativeTime::create(QQmlEngine *, QJSEngine *)
{
    static RelativeTime *instance = new RelativeTime(nullptr);
    // The static pointer keeps the object for the process, so the QML engine must not delete it.
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

RelativeTime::RelativeTime(QObject *parent)
    : QObject(parent)
    , m_now(QDateTime::currentDateTimeUtc())
{
    m_tick.setInterval(30 * 1000);
    connect(&m_tick, &QTimer::timeout, this, &RelativeTime::refresh);
    m_tick.start();
}

void RelativeTime::refresh()
{
    // Set before the signal, since bindings read `now` again on it.
    m_now = QDateTime::currentDateTimeUtc();
    Q_EMIT nowChanged();
}

} // namespace kestrune
