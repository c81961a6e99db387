// The next-run search as the scheduler uses it, in New York: parse and next run of 1,000
// tasks of the tests' random mix (target: under 10 ms in all), and schedules that never fire
// within the year, each of which must give up quickly (target: under 50 µs).
#include "automation/ScheduledTask.h"
#include "support/CronExpressionGenerator.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace kestrune;

namespace {

struct Case {
    QString expression;
    QDateTime from;
};

QList<Case> thousandTasks()
{
    test::CronExpressionGenerator generator(20251109);
    std::mt19937 random(11);
    const qint64 begin = QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    const qint64 span = 366LL * 86400 * 1000;
    QList<Case> cases;
    for (int i = 0; i < 1000; ++i) {
        const qint64 at = begin + std::uniform_int_distribution<qint64>(0, span)(random);
        cases.append({generator.next().text, QDateTime::fromMSecsSinceEpoch(at, QTimeZone::utc())});
    }
    return cases;
}

void thousandNextRuns(benchmark::State &state)
{
    const QList<Case> cases = thousandTasks();
    int fired = 0;
    for (auto _ : state) {
        fired = 0;
        for (const Case &task : cases)
            fired += ScheduledTask::nextRunDate(task.from, task.expression).has_value();
    }
    state.counters["fired"] = fired;
}

const char *const kNeverFiring[] = {"0 0 31 2 *", "0 12 31 4,6,9,11 *", "59 23 30 2 *", "0 0 29 2 *", "60 * * * *"};

void neverFiring(benchmark::State &state)
{
    const QString expression = QString::fromLatin1(kNeverFiring[state.range(0)]);
    state.SetLabel(kNeverFiring[state.range(0)]);
    const QDateTime from(QDate(2025, 3, 1), QTime(0, 0), QTimeZone::utc()); // no 29 February within the year
    for (auto _ : state) {
        if (ScheduledTask::nextRunDate(from, expression))
            state.SkipWithError("fired");
    }
}

} // namespace

BENCHMARK(thousandNextRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(neverFiring)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    qputenv("TZ", "America/New_York");
    tzset();
    // Keep the user's settings and logs out of it.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
