// The Browser pane's set-up log box taking 10,000 lines, each in its own turn of the event loop
// as a command's output arrives, with the box shown and following the newest line. Target: all
// 10,000 under 500 ms.
#include "settings/BrowserPaneViewModel.h"
#include "support/ViewFixture.h"
#include "tools/BrowserServicesController.h"

#include <QApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

constexpr int kLines = 10000;

void tenThousandLines(benchmark::State &state)
{
    BrowserServicesController::Config config = BrowserServicesController::Config::onPorts(1, 1);
    BrowserServicesController controller(config);
    BrowserPaneViewModel viewModel(&controller);
    ViewFixture view;
    QObject *root = view.load(QStringLiteral("qrc:/Kestrune/settings/BrowserSettingsView.qml"),
        {{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject *>(&viewModel))}});
    if (!root) {
        state.SkipWithError("the pane did not load");
        view.takeWarnings();
        return;
    }
    // Tall enough that the whole pane, the log box included, is on screen.
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        view.window()->resize(600, 1000);
        item->setSize(QSizeF(600, 1000));
    }
    QStringList lines;
    for (int i = 0; i < kLines; ++i)
        lines << QStringLiteral("npm http fetch GET 200 https://registry.npmjs.org/package-%1 12ms (cache hit)").arg(i);

    QQuickItem *box = nullptr;
    for (auto _ : state) {
        Q_EMIT controller.setupLogCleared();
        QCoreApplication::processEvents();
        for (const QString &line : std::as_const(lines)) {
            Q_EMIT controller.setupLineAppended(line);
            QCoreApplication::processEvents();
        }
        box = box ? box : view.find(QStringLiteral("setupLogView"));
        // Until the box has placed the newest line.
        while (!box || box->property("count").toInt() != kLines || !box->property("atYEnd").toBool())
            QCoreApplication::processEvents();
        if (view.window())
            view.window()->grabWindow(); // the frame that shows it
    }
    state.counters["lines"] = kLines;
    if (!view.takeWarnings().isEmpty())
        state.SkipWithError("QML warnings");
}

} // namespace

BENCHMARK(tenThousandLines)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
