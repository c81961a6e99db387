// What an idle chat window costs, on the X platform a desktop gives it (an Xvfb display of
// its own when DISPLAY is unset, drawn by Mesa's software renderer as on a machine without a
// GPU). A chat window opened on an empty chat, and one opened on a stored conversation of
// 1,000 messages, each shown, focused, left to settle (until it has drawn no frame for a
// second, or 20 s at most), then left alone for 10 s. Targets: the process's processor time
// under 1 % of those 10 s for both (counter "cpu_percent"); the long conversation's resident
// memory at most 50 MB above the empty chat's in the same process ("rss_above_empty_mb").
// Counters also give the frames drawn while idle and the resident memory.
#include "app/AppState.h"
#include "app/ChatWindowController.h"
#include "app/UiEngine.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace kestrune;

namespace {

constexpr int kMessages = 1000;
constexpr auto kIdle = std::chrono::seconds(10);
constexpr auto kQuiet = std::chrono::milliseconds(1000);
constexpr auto kSettleAtMost = std::chrono::seconds(20);

std::optional<ConversationSession> g_long;

// Questions, answers in Markdown, file reads and their results, as a working chat stores them.
Message messageAt(const QUuid &sessionId, int i, const QDateTime &start)
{
    Message message;
    message.sessionId = sessionId;
    message.createdAt = start.addMSecs(qint64(i) * 1000);
    const QString id = QStringLiteral("toolu_%1").arg(i);
    switch (i % 4) {
    case 0:
        message.role = MessageRole::User;
        message.content = {TextBlock {QStringLiteral("Why does the build of step %1 fail on the CI machine?").arg(i)}};
        break;
    case 1:
        message.role = MessageRole::Assistant;
        message.content = {TextBlock {QStringLiteral("Let me read the log of step %1 first.").arg(i)},
            ToolUseBlock {id, QStringLiteral("file_read"), QStringLiteral("{\"file_path\":\"/home/user/ci.log\"}")}};
        message.tokenCount = 1234;
        break;
    case 2:
        message.role = MessageRole::Tool;
        message.content
            = {ToolResultBlock {id, QString(QStringLiteral("FAIL: tst_sessionstore (timeout)\n")).repeated(20), false}};
        break;
    default:
        message.role = MessageRole::Assistant;
        message.content = {TextBlock {QStringLiteral("## What failed\n\nThe **session store** test timed out:\n\n"
                                                     "- the database was locked\n- the retry waited too long\n\n"
                                                     "```sh\nctest -R tst_sessionstore --output-on-failure\n```\n\n"
                                                     "Run it again with a shorter busy time-out.")}};
        break;
    }
    return message;
}

ConversationSession storeLongConversation()
{
    const auto database = AppDatabase::shared();
    ConversationSession session;
    session.title = QStringLiteral("A long conversation");
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-3);
    database->write([&](SqliteConnection &db) {
        SessionStore(database).save(session, db);
        const MessageStore messages(database);
        for (int i = 0; i < kMessages; ++i)
            messages.save(messageAt(session.id, i, start), db);
    });
    return session;
}

double processorSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage); // every thread: the GUI, the scene graph's, Mesa's
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

void runFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A chat window on screen, focused, with its frames counted (on the thread that draws them).
struct ShownWindow {
    std::unique_ptr<ChatWindowController> controller;
    std::atomic<int> frames {0};
    std::atomic<qint64> lastFrameNs {0};

    explicit ShownWindow(std::optional<ConversationSession> session)
        : controller(std::make_unique<ChatWindowController>(std::move(session)))
    {
        auto *window = qobject_cast<QQuickWindow *>(controller->window());
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                ++frames;
                lastFrameNs = nowNs();
            },
            Qt::DirectConnection);
        controller->showWindow();
    }
    // Until no frame came for a second (the window's opening, its rows, its first breaths).
    bool settle()
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < std::chrono::milliseconds(kSettleAtMost).count()) {
            runFor(std::chrono::milliseconds(100));
            if (frames > 0 && nowNs() - lastFrameNs >= std::chrono::nanoseconds(kQuiet).count())
                return true;
        }
        return false;
    }
};

struct IdleFigures {
    double cpuPercent = 0;
    int frames = 0;
    bool settled = false;
};

IdleFigures leaveIdle(ShownWindow &shown)
{
    IdleFigures figures;
    figures.settled = shown.settle();
    const int framesBefore = shown.frames;
    QElapsedTimer wall;
    const double cpuBefore = processorSeconds();
    wall.start();
    runFor(kIdle);
    const double cpu = processorSeconds() - cpuBefore;
    figures.cpuPercent = 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
    figures.frames = shown.frames - framesBefore;
    return figures;
}

void close(ShownWindow &shown)
{
    shown.controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runFor(std::chrono::milliseconds(200));
}

void report(benchmark::State &state, const IdleFigures &figures, double rss)
{
    state.counters["cpu_percent"] = figures.cpuPercent;
    state.counters["frames"] = figures.frames;
    state.counters["rss_mb"] = rss;
    state.counters["settled"] = figures.settled ? 1 : 0;
}

void idleEmpty(benchmark::State &state)
{
    for (auto _ : state) {
        ShownWindow shown(std::nullopt);
        const IdleFigures figures = leaveIdle(shown);
        report(state, figures, residentMegabytes());
        close(shown);
    }
}

void idleLong(benchmark::State &state)
{
    for (auto _ : state) {
        // The empty chat's memory first, in this same process, as the measure to compare with.
        double emptyRss = 0;
        {
            ShownWindow empty(std::nullopt);
            empty.settle();
            emptyRss = residentMegabytes();
            close(empty);
        }
        ShownWindow shown(g_long);
        const IdleFigures figures = leaveIdle(shown);
        const double rss = residentMegabytes();
        report(state, figures, rss);
        state.counters["rss_above_empty_mb"] = rss - emptyRss;
        close(shown);
    }
}

// An X display of the benchmark's own when none is given: the first free number from 150.
std::unique_ptr<QProcess> startDisplay()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    int number = 150;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
        || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    auto server = std::make_unique<QProcess>();
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->start(QStringLiteral("Xvfb"),
        {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1600x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server->waitForStarted(5000))
        qFatal("bench_chat_idle: Xvfb did not start (install the xvfb package or set DISPLAY)");
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(socket) && waited.elapsed() < 10000)
        QThread::msleep(50);
    qputenv("DISPLAY", QStringLiteral(":%1").arg(number).toLatin1());
    return server;
}

} // namespace

BENCHMARK(idleEmpty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(idleLong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    // The platform a desktop gives the application, not the tests' offscreen one.
    qputenv("QT_QPA_PLATFORM", "xcb");
    std::unique_ptr<QProcess> display = startDisplay();
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Kestrune"));
        QApplication::setQuitOnLastWindowClosed(false);
        // A provider that needs no key, so that no keychain is asked.
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, QStringLiteral("ollama"));
        UserSettings::instance().setValue(SettingsKeys::selectedModel, QStringLiteral("llama3.2"));
        g_long = storeLongConversation();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    if (display) {
        display->terminate();
        display->waitForFinished(5000);
    }
    return 0;
}
