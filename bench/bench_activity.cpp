// The activity window over 10,000 stored runs of 20 steps each. Targets: the first load to a
// filled model under 50 ms; a poll that finds nothing new under 5 ms, with no model reset; a
// 1,000-step run's steps under 50 ms.
#include "persistence/AppDatabase.h"
#include "persistence/SqliteConnection.h"
#include "persistence/SqliteStatement.h"
#include "windows/ActivityViewModel.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// Times a view model that reads one prepared database in three ways: a full load, repeated polls,
// and the steps of a single long run. main has seed fill the database before any benchmark runs,
// and the two globals carry the result: the open database and the id of the long run. The
// benchmarks only read, so their order does not matter. Each also checks row counts or resets, so
// that a model left empty gives an error and not a fast figure.
std::shared_ptr<AppDatabase> g_database;
QUuid g_longRun;

// Joins one mark per column with commas: 3 gives "?,?,?", and 0 an empty string.
QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(u',');
}

// Rows written in one transaction: the benchmark measures reading them, not recording them.
void seed(const QString &path)
{
    g_database = std::make_shared<AppDatabase>(path);
    // Columns and marks both come from columns(), so their numbers agree; the marks are bound by
    // position, so encodeRow() has to give its values in that same order.
    const QString runSql = QStringLiteral("INSERT INTO task_runs (%1) VALUES (%2)")
                               .arg(TaskRun::columns().join(u','), placeholders(TaskRun::columns().size()));
    const QString stepSql = QStringLiteral("INSERT INTO task_steps (%1) VALUES (%2)")
                                .arg(TaskStep::columns().join(u','), placeholders(TaskStep::columns().size()));
    // Runs start 240 s apart, so 10,000 of them span just under 28 days: from 30 days ago, the
    // newest still starts about two days in the past.
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    g_database->write([&](SqliteConnection &db) {
        auto addRun = [&](int index, int steps) {
            TaskRun run;
            run.label = QStringLiteral("Run %1: tidy the downloads folder").arg(index);
            run.status = RunStatus::Done;
            run.startedAt = start.addSecs(index * 240);
            run.finishedAt = run.startedAt.addSecs(30);
            run.autonomyLevel = QStringLiteral("Smart");
            run.stepCount = steps;
            db.prepare(runSql).bindAll(run.encodeRow()).execute();
            for (int s = 0; s < steps; ++s) {
                TaskStep step;
                step.runId = run.id;
                step.phase = s % 2 ? StepPhase::ToolResult : StepPhase::ToolCall;
                step.summary = QStringLiteral("shell: ls -la");
                step.detail = QStringLiteral("a.txt\nb.txt\nc.txt");
                step.startedAt = run.startedAt.addSecs(s);
                step.duration = 0.25;
                step.sortOrder = s;
                db.prepare(stepSql).bindAll(step.encodeRow()).execute();
            }
            // The id is not set here: it is the one the TaskRun was made with, which its steps
            // carry as runId.
            return run.id;
        };
        for (int i = 0; i < 10000; ++i)
            addRun(i, 20);
        g_longRun = addRun(-1, 1000); // the oldest, so the list does not show it
    });
}

void firstLoad(benchmark::State &state)
{
    for (auto _ : state) {
        ActivityViewModel viewModel {TaskRunStore(g_database)};
        viewModel.loadRuns();
        // The list holds 100 of the 10,001 runs; 20 steps show that an ordinary run is selected,
        // not the long one with 1,000.
        if (viewModel.runModel()->rowCount() != 100 || viewModel.stepModel()->rowCount() != 20)
            state.SkipWithError("model not filled");
    }
}

void unchangedPoll(benchmark::State &state)
{
    ActivityViewModel viewModel {TaskRunStore(g_database)};
    viewModel.loadRuns();
    int resets = 0;
    // Connected after loadRuns(), so that the resets of the first fill are not counted.
    QObject::connect(viewModel.runModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(viewModel.stepModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    for (auto _ : state)
        viewModel.poll();
    if (resets > 0)
        state.SkipWithError("a poll reset a model");
}

void longRunSteps(benchmark::State &state)
{
    for (auto _ : state) {
        ActivityViewModel viewModel {TaskRunStore(g_database)};
        // Selected by id without loadRuns(), so the time holds no reading of the run list.
        viewModel.selectRun(g_longRun.toString());
        if (viewModel.stepModel()->rowCount() != 1000)
            state.SkipWithError("steps not loaded");
    }
}

} // namespace

BENCHMARK(firstLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(unchangedPoll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(longRunSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // The environment has to be set before the application object, which picks its platform plugin
    // from it as it is made.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    seed(home.filePath(QStringLiteral("bench.db")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Released here, while the application and the temporary folder still exist; as a global it
    // would otherwise outlive both.
    g_database.reset();
    return 0;
}
