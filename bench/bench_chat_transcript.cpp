// A chat transcript of 10,000 rows opening at its end. Target: the first frame, showing the
// last row, within 500 ms of making the view; at most 40 rows built (counter "delegates").
#include "app/AppState.h"
#include "app/UiEngine.h"
#include "chat/ChatViewModel.h"
#include "persistence/AppDatabase.h"

#include <QApplication>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// Set by main() before the benchmarks run; openAtEnd puts its database there.
QString g_folder;

// Roles alternate, starting with the user at row 0. A row with i % 7 == 3 is tool activity instead
// of text, whatever its role: row 3 is an assistant's, row 10 a user's. The other odd rows hold
// Markdown with a list and a code block.
QList<DisplayMessage> transcript(int count)
{
    QList<DisplayMessage> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        DisplayMessage row;
        row.role = i % 2 ? MessageRole::Assistant : MessageRole::User;
        if (i % 7 == 3)
            row.kind = DisplayMessageKind::toolActivity(QStringLiteral("shell_command"),
                QStringLiteral("{\"command\":\"ls -la\"}"), QStringLiteral("a.txt"), false, true);
        else
            row.kind = DisplayMessageKind::makeText(i % 2
                    ? QStringLiteral("Here is **row %1**:\n\n- one\n- two\n\n```sh\nls -la\n```").arg(i)
                    : QStringLiteral("Question %1, a line or two long.").arg(i));
        rows.append(row);
    }
    return rows;
}

void openAtEnd(benchmark::State &state)
{
    auto db = std::make_shared<AppDatabase>(g_folder + QStringLiteral("/kestrune.db"));
    AppState appState {db};
    ChatServices services;
    services.database = db;
    // A bare pointer: appState has to outlive the services and the view models made from them.
    services.appState = &appState;
    services.providerFor = [](const QString &, QString *) -> ModelProviderPtr { return nullptr; };
    services.loadKey = [](const QString &) { return std::optional<QString>(QStringLiteral("k")); };
    // Made once, outside the loop, so that building the rows is not timed.
    const QList<DisplayMessage> rows = transcript(10000);
    int delegates = 0;
    for (auto _ : state) {
        auto vm = ChatViewModel::create(std::nullopt, services);
        vm->rows()->setRows(rows);
        QQuickWindow window;
        window.resize(560, 600);
        QEventLoop loop;
        // Connected before show(), so the first swapped frame cannot go unnoticed; it is what
        // makes exec() return.
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QQmlComponent component(&UiEngine::shared(), QUrl(QStringLiteral("qrc:/Kestrune/chat/ChatTranscript.qml")));
        // The model and size are set as initial properties, so the view has them before its
        // creation completes. The size matches the window's.
        std::unique_ptr<QObject> root(
            component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(vm.get())},
                {QStringLiteral("width"), 560}, {QStringLiteral("height"), 600}}));
        // Null both when creation failed and when the root is not an item, so one check covers the
        // two.
        auto *item = qobject_cast<QQuickItem *>(root.get());
        if (!item) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        // This sets the visual parent only: it puts the item in the window's scene, while root
        // still owns it.
        item->setParentItem(window.contentItem());
        window.show();
        loop.exec(); // the first frame
        // The end must be in view by then (the first scroll is queued right after creation).
        if (qAbs(root->property("distanceToEnd").toDouble()) > 1)
            state.SkipWithError("the first frame is not at the end");
        // Read before later frames can build more rows; the counter reports the last iteration's
        // value.
        delegates = root->property("delegatesBuilt").toInt();
        // The view is destroyed off the clock, while the view model and window it uses still
        // exist.
        state.PauseTiming();
        root.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["delegates"] = delegates;
}

} // namespace

// Wall time, because waiting for a frame in the event loop uses little processor time.
BENCHMARK(openAtEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    // Qt picks its platform plugin when QApplication is constructed, so this has to be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_folder = home.path();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
