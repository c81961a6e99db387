// What a chat window costs, on the X platform a desktop gives it (an Xvfb display of its own
// when DISPLAY is unset, drawn by Mesa's software renderer as on a machine without a GPU).
// Every figure is measured in a process of its own (see FreshProcess.h), and a window counts
// only once it is exposed, has drawn a frame and holds the focus it claims.
//  - idleEmpty, idleLong: a chat window on an empty chat, and one on a stored conversation of
//    1,000 messages, left to settle (no frame for a second, 20 s at most), then alone for 10 s.
//    "cpu_percent": the process's processor time in those 10 s (target under 1 %);
//    idleLong's "rss_above_empty_mb": its resident memory above idleEmpty's, each measured in
//    its own process (target under 50 MB).
//  - answerShown: one answer of 40 kB of Markdown (headings, paragraphs, lists, code, tables)
//    arriving in an empty chat window; "rss_added_mb" (target under 25 MB).
//  - twentyAnswers: twenty such answers, scrolled from the end to the start and back;
//    "rss_above_empty_mb" (target under 100 MB).
//  - closedWindows: a chat window with four such answers, Settings and Activity, opened and
//    closed; "private_above_launch_mb", the process's own (anonymous) resident memory above
//    what it held before any window (target under 40 MB); "rss_above_launch_mb", all resident
//    memory, counting too the pages of the libraries the first window loaded (Mesa's
//    renderer, Qt Quick's), which stay mapped; and "second_open_mb", what a second round of
//    the same windows leaves above the first (target under 5 MB).
#include "FreshProcess.h"
#include "app/AppState.h"
#include "app/ChatRowModel.h"
#include "app/ChatWindowController.h"
#include "app/DefaultWindowFactory.h"
#include "app/UiEngine.h"
#include "app/WindowRouter.h"
#include "chat/ChatViewModel.h"
#include "chat/ChatWindowView.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/MessageStore.h"
#include "persistence/SessionStore.h"
#include "settings/SettingsWindowController.h"
#include "windows/ActivityWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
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

// About 40 kB of Markdown in sixty sections: headings, paragraphs, lists, code and tables.
QString longAnswer(int seed)
{
    QString text;
    for (int s = 1; s <= 60; ++s) {
        text += QStringLiteral("## Section %1.%2: brewing notes\n\n").arg(seed).arg(s);
        text += QStringLiteral("Steep the **leaves** for %1 minutes at a gentle heat; see the "
                               "[guide](https://example.org/tea/%1) and keep *notes* of each cup, "
                               "since water, time and leaf all change the taste.\n\n")
                    .arg(s % 7 + 2);
        text += QStringLiteral("- warm the pot first\n- measure the leaves\n  - two grams a cup\n- pour and wait\n\n");
        if (s % 3 == 0)
            text += QStringLiteral("```python\nfor cup in range(%1):\n    brew(cup, minutes=3)\n    print(cup)\n```\n\n").arg(s);
        if (s % 5 == 0)
            text += QStringLiteral("| Tea | Minutes | Heat |\n|---|---|---|\n| Green | 2 | 80 |\n| Black | 4 | 95 |\n\n");
    }
    return text;
}

ConversationSession storeConversation(const QString &title, const std::function<Message(const QUuid &, int)> &make,
    int count)
{
    const auto database = AppDatabase::shared();
    ConversationSession session;
    session.title = title;
    database->write([&](SqliteConnection &db) {
        SessionStore(database).save(session, db);
        const MessageStore messages(database);
        for (int i = 0; i < count; ++i)
            messages.save(make(session.id, i), db);
    });
    return session;
}

std::optional<ConversationSession> storedConversation(const QString &id)
{
    const auto database = AppDatabase::shared();
    const QList<ConversationSession> all
        = database->read([&](SqliteConnection &db) { return SessionStore(database).fetchAll(true, db); });
    for (const ConversationSession &session : all)
        if (session.id == QUuid(id))
            return session;
    return std::nullopt;
}

double processorSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage); // every thread: the GUI, the scene graph's, Mesa's
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double statusMegabytes(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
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

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    std::exit(1);
}

// Frames a window draws, counted on the thread that draws them.
struct FrameCounter {
    std::atomic<int> frames {0};
    std::atomic<qint64> lastFrameNs {0};

    explicit FrameCounter(QQuickWindow *window)
    {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                ++frames;
                lastFrameNs = nowNs();
            },
            Qt::DirectConnection);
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

// A chat window on screen: exposed, drawn, and its message field holding the focus, or the
// measure fails.
struct ShownChat {
    std::unique_ptr<ChatWindowController> controller;
    QQuickWindow *window = nullptr;
    std::unique_ptr<FrameCounter> counter;

    explicit ShownChat(std::optional<ConversationSession> session)
        : controller(std::make_unique<ChatWindowController>(ChatWindowView::source(), std::move(session)))
        , window(qobject_cast<QQuickWindow *>(controller->window()))
        , counter(std::make_unique<FrameCounter>(window))
    {
        controller->showWindow();
        const bool settled = counter->settle();
        if (!window->isExposed())
            fail(QStringLiteral("the chat window was never exposed"));
        if (counter->frames == 0)
            fail(QStringLiteral("the chat window drew no frame"));
        if (!settled)
            fail(QStringLiteral("the chat window kept drawing frames once shown (%1 frames)").arg(counter->frames.load()));
        QQuickItem *focused = window->activeFocusItem();
        if (QGuiApplication::focusWindow() != window || !focused
            || focused->objectName() != QLatin1String("messageField"))
            fail(QStringLiteral("the chat window does not have the focus in its message field (focus on %1)")
                     .arg(focused ? focused->objectName() : QStringLiteral("nothing")));
    }
    QQuickItem *find(const QString &name) const { return window->contentItem()->findChild<QQuickItem *>(name); }
    ChatViewModel *viewModel() const
    {
        QQuickItem *transcript = find(QStringLiteral("chatTranscript"));
        auto *vm = transcript ? transcript->property("viewModel").value<ChatViewModel *>() : nullptr;
        if (!vm)
            fail(QStringLiteral("no chat view model"));
        return vm;
    }
    void settle()
    {
        const int before = counter->frames;
        if (!counter->settle())
            fail(QStringLiteral("the chat window kept drawing frames (%1 in 20 s)").arg(counter->frames - before));
    }
    // The list's start (the oldest row) and back to its end, a screen at a time as a wheel does.
    void scrollThrough()
    {
        QQuickItem *list = find(QStringLiteral("transcriptList"));
        for (const bool up : {true, false}) {
            for (int step = 0; step < 2000; ++step) {
                const bool atEdge = up ? list->property("atYBeginning").toBool() : list->property("atYEnd").toBool();
                if (atEdge)
                    break;
                const double y = list->property("contentY").toDouble();
                list->setProperty("contentY", y + (up ? -1 : 1) * list->height());
                runFor(std::chrono::milliseconds(16));
            }
            settle();
        }
    }
};

struct IdleFigures {
    double cpuPercent = 0;
    int frames = 0;
};

IdleFigures leaveIdle(ShownChat &shown)
{
    IdleFigures figures;
    const int framesBefore = shown.counter->frames;
    QElapsedTimer wall;
    const double cpuBefore = processorSeconds();
    wall.start();
    runFor(kIdle);
    const double cpu = processorSeconds() - cpuBefore;
    figures.cpuPercent = 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
    figures.frames = shown.counter->frames - framesBefore;
    return figures;
}

DisplayMessage textRow(MessageRole role, const QString &text)
{
    DisplayMessage row;
    row.role = role;
    row.kind = DisplayMessageKind::makeText(text);
    return row;
}

// Windows as the application makes them: through the router, closed as a person closes them.
class Windows final : public DefaultWindowFactory {
public:
    Windows()
        : DefaultWindowFactory(ChatWindowView::source())
    {
    }

    std::unique_ptr<QWindow> createUtility(WindowRouter::Utility kind) override
    {
        if (kind == WindowRouter::Utility::Activity)
            return std::unique_ptr<QWindow>(ActivityWindow::create(AppDatabase::shared()));
        return DefaultWindowFactory::createUtility(kind);
    }
};

void closeAndWait(QWindow *window)
{
    QPointer<QWindow> watched(window);
    window->close();
    QElapsedTimer waited;
    waited.start();
    while (watched && waited.elapsed() < 10000) {
        runFor(std::chrono::milliseconds(50));
        // The application's own event loop deletes what was deleted later; these nested ones
        // leave it to the caller.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (watched)
        fail(QStringLiteral("a closed window was not destroyed"));
}

// Open the chat with four long answers, Settings and Activity; close them all.
void openAndCloseAll(WindowRouter &router, SettingsWindowController &settings, const ConversationSession &four)
{
    router.showChatWindow(four, false);
    QWindow *chat = QGuiApplication::focusWindow();
    QElapsedTimer waited;
    waited.start();
    while (!chat && waited.elapsed() < 10000) {
        runFor(std::chrono::milliseconds(50));
        chat = QGuiApplication::focusWindow();
    }
    if (!chat)
        fail(QStringLiteral("the chat window took no focus"));
    FrameCounter chatFrames(qobject_cast<QQuickWindow *>(chat));
    chatFrames.settle();
    settings.show();
    router.showUtilityWindow(WindowRouter::Utility::Activity);
    runFor(std::chrono::milliseconds(1500));
    QWindow *activity = router.utilityWindow(WindowRouter::Utility::Activity);
    if (!settings.window() || !activity || chatFrames.frames == 0)
        fail(QStringLiteral("a window did not open"));
    closeAndWait(settings.window());
    closeAndWait(activity);
    closeAndWait(chat);
    // The memory goes back a moment after the last close.
    for (int i = 0; i < 30; ++i) {
        runFor(std::chrono::milliseconds(50));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

int runCase(const QStringList &args)
{
    const QString name = args.value(0);
    if (name == QLatin1String("empty") || name == QLatin1String("long")) {
        std::optional<ConversationSession> session;
        if (name == QLatin1String("long") && !(session = storedConversation(args.value(1))))
            fail(QStringLiteral("no stored conversation"));
        ShownChat shown(session);
        const IdleFigures figures = leaveIdle(shown);
        bench::printFigure("cpu_percent", figures.cpuPercent);
        bench::printFigure("frames", figures.frames);
        bench::printFigure("rss_mb", bench::residentMegabytes());
        return 0;
    }
    if (name == QLatin1String("answer") || name == QLatin1String("twenty")) {
        ShownChat shown(std::nullopt);
        ChatViewModel *vm = shown.viewModel();
        const double emptyRss = bench::residentMegabytes();
        const int answers = name == QLatin1String("answer") ? 1 : 20;
        for (int i = 0; i < answers; ++i) {
            vm->rows()->append(textRow(MessageRole::User, QStringLiteral("Tell me about tea, part %1").arg(i)));
            vm->rows()->append(textRow(MessageRole::Assistant, longAnswer(i)));
            runFor(std::chrono::milliseconds(50));
        }
        shown.settle();
        if (answers > 1)
            shown.scrollThrough();
        bench::printFigure(answers == 1 ? "rss_added_mb" : "rss_above_empty_mb", bench::residentMegabytes() - emptyRss);
        return 0;
    }
    if (name == QLatin1String("closed")) {
        const std::optional<ConversationSession> four = storedConversation(args.value(1));
        if (!four)
            fail(QStringLiteral("no stored conversation"));
        WindowRouter router(std::make_unique<Windows>());
        router.addObservers();
        SettingsWindowController settings;
        UiEngine::shared();
        runFor(std::chrono::milliseconds(500));
        const double launchRss = bench::residentMegabytes();
        const double launchAnon = statusMegabytes("RssAnon:");
        openAndCloseAll(router, settings, *four);
        const double firstRss = bench::residentMegabytes();
        bench::printFigure("private_above_launch_mb", statusMegabytes("RssAnon:") - launchAnon);
        openAndCloseAll(router, settings, *four);
        const double secondRss = bench::residentMegabytes();
        bench::printFigure("rss_above_launch_mb", firstRss - launchRss);
        bench::printFigure("second_open_mb", secondRss - firstRss);
        return 0;
    }
    fail(QStringLiteral("unknown case ") + name);
}

QString g_long;
QString g_four;

void idleEmpty(benchmark::State &state)
{
    for (auto _ : state)
        bench::runFresh(state, {QStringLiteral("empty")});
}

void idleLong(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::State *s = &state;
        if (!bench::runFresh(*s, {QStringLiteral("empty")}))
            return;
        const double emptyRss = state.counters["rss_mb"];
        if (!bench::runFresh(*s, {QStringLiteral("long"), g_long}))
            return;
        state.counters["rss_above_empty_mb"] = state.counters["rss_mb"] - emptyRss;
    }
}

void answerShown(benchmark::State &state)
{
    for (auto _ : state)
        bench::runFresh(state, {QStringLiteral("answer")});
}

void twentyAnswers(benchmark::State &state)
{
    for (auto _ : state)
        bench::runFresh(state, {QStringLiteral("twenty")});
}

void closedWindows(benchmark::State &state)
{
    for (auto _ : state)
        bench::runFresh(state, {QStringLiteral("closed"), g_four});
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
BENCHMARK(answerShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(twentyAnswers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(closedWindows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

int main(int argc, char **argv)
{
    const QStringList childCase = bench::freshChildCase(argc, argv);
    if (!childCase.isEmpty()) {
        // The environment (home, display, platform) is the parent's.
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Kestrune"));
        QApplication::setQuitOnLastWindowClosed(false);
        return runCase(childCase);
    }
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    // The platform a desktop gives the application, not the tests' offscreen one.
    qputenv("QT_QPA_PLATFORM", "xcb");
    std::unique_ptr<QProcess> display = startDisplay();
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Kestrune"));
        // A provider that needs no key, so that no keychain is asked.
        UserSettings::instance().setValue(SettingsKeys::selectedProvider, QStringLiteral("ollama"));
        UserSettings::instance().setValue(SettingsKeys::selectedModel, QStringLiteral("llama3.2"));
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-3);
        g_long = storeConversation(
            QStringLiteral("A long conversation"),
            [&](const QUuid &id, int i) { return messageAt(id, i, start); }, kMessages)
                     .id.toString(QUuid::WithoutBraces);
        g_four = storeConversation(
            QStringLiteral("Four long answers"),
            [&](const QUuid &id, int i) {
                Message message;
                message.sessionId = id;
                message.createdAt = start.addMSecs(qint64(i) * 1000);
                message.role = i % 2 ? MessageRole::Assistant : MessageRole::User;
                message.content = {TextBlock {i % 2 ? longAnswer(i) : QStringLiteral("Tell me about tea")}};
                return message;
            },
            8)
                     .id.toString(QUuid::WithoutBraces);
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
