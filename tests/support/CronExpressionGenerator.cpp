/*
 * Builds random cron expressions and, alongside the text, the set of values each field stands for.
 * next calls field once per position; field writes a list of elements and sets the matching bits
 * as it goes. All draws come from one seeded generator, so the order of calls decides what a seed
 * produces.
 */
#include "support/CronExpressionGenerator.h"

#include <QStringList>

namespace kestrune::test {

namespace {

// Values worth hitting often, per field: clock-change hours, month ends, Sunday as 0 and 7.
const int kFavourites[5][6] = {
    {0, 15, 30, 45, 59, 1},
    {0, 1, 2, 3, 23, 12},
    {1, 13, 28, 29, 30, 31},
    {2, 3, 4, 10, 11, 12},
    {0, 5, 6, 7, 1, 0},
};

} // namespace

template <size_t N> QString CronExpressionGenerator::field(std::bitset<N> &values, int minimum, int maximum, int kind)
{
    // Only the weekday field is kind 4: there 7 lands on bit 0, as the bitset has seven bits.
    const auto set = [&](int value) { values.set(size_t(kind == 4 ? value % 7 : value)); };
    const bool dayField = kind >= 2;
    if (dayField && pick(0, 99) < 65) {
        for (int value = minimum; value <= maximum; ++value)
            set(value);
        return QStringLiteral("*");
    }
    const auto someValue = [&] { return pick(0, 1) ? kFavourites[kind][pick(0, 5)] : pick(minimum, maximum); };
    const auto someStep = [&] { return pick(0, 2) ? pick(1, 4) : pick(1, maximum - minimum + 2); };
    QStringList elements;
    const int count = pick(0, 99) < 65 ? 1 : pick(2, 3);
    for (int i = 0; i < count; ++i) {
        const int roll = pick(0, 99);
        int low = minimum;
        int high = maximum;
        int step = 1;
        QString text;
        if (roll < 35) {
            low = high = someValue();
            text = QString::number(low);
        } else if (roll < 50) {
            step = someStep();
            text = QStringLiteral("*/%1").arg(step);
        } else if (roll < 72) {
            low = someValue();
            // Drawn from low upwards, so a range never wraps round.
            high = pick(low, maximum);
            text = QStringLiteral("%1-%2").arg(low).arg(high);
            if (roll >= 62) {
                step = someStep();
                text += QStringLiteral("/%1").arg(step);
            }
        } else if (roll < 82) {
            // high stays at the maximum, so "45/5" in the minute field means 45, 50 and 55.
            low = someValue();
            step = someStep();
            text = QStringLiteral("%1/%2").arg(low).arg(step);
        } else {
            text = QStringLiteral("*");
        }
        // Elements of a list add to the same set, so overlaps do no harm.
        for (int value = low; value <= high; value += step)
            set(value);
        elements.append(text);
    }
    return elements.join(u',');
}

GeneratedCron CronExpressionGenerator::next()
{
    GeneratedCron cron;
    const QString minute = field(cron.minutes, 0, 59, 0);
    const QString hour = field(cron.hours, 0, 23, 1);
    const QString day = field(cron.days, 1, 31, 2);
    const QString month = field(cron.months, 1, 12, 3);
    const QString weekday = field(cron.weekdays, 0, 7, 4);
    cron.anyDayOfMonth = day == u"*";
    cron.anyWeekday = weekday == u"*";
    cron.absoluteTime = minute.startsWith(u'*') || hour.startsWith(u'*');
    cron.text = QStringList {minute, hour, day, month, weekday}.join(u' ');
    return cron;
}

} // namespace kestrune::test
