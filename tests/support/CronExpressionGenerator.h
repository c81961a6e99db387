#pragma once

#include <QString>
#include <bitset>
#include <random>

namespace kestrune::test {

// A random five-field cron expression together with the values each field stands for,
// worked out here on its own so that a check of the schedule code does not reuse it.
struct GeneratedCron {
    QString text;
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days; // 1-31
    std::bitset<13> months; // 1-12
    std::bitset<7> weekdays; // 0 = Sunday; a 7 in the text lands on 0
    bool anyDayOfMonth = false; // the field is exactly "*"
    bool anyWeekday = false;
    bool absoluteTime = false; // the minute or hour field starts with "*"
};

// Biased towards what goes wrong: lists, steps, ranges, fixed times in the small hours when
// clocks change, the ends of months and 29 February.
class CronExpressionGenerator {
public:
    explicit CronExpressionGenerator(unsigned seed)
        : m_random(seed)
    {
    }
    GeneratedCron next();

private:
    template <size_t N> QString field(std::bitset<N> &values, int minimum, int maximum, int kind);
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    std::mt19937 m_random;
};

} // namespace kestrune::test
