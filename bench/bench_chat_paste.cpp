// A 1 MB paste into the chat window's message field, as one unbroken line and as 20,000 lines
// of 50 characters. Figures: "show_ms", from the paste to the first frame drawn once the text
// is in the message being composed; "stall_ms", the longest time the GUI thread stayed away
// from its event loop, from the paste to one second after that frame; "rss_growth_mb", the
// growth of resident memory over the same time (the text is 2 MB in UTF-16); "send_stall_ms",
// the longest stall from pressing Return to one second after the sent message's row is drawn,
// with a model that starts answering. Targets: within 1,000 ms, at most 100 ms, a few times
// the text, and at most 100 ms. Each case runs in a process of its own (FreshProcess.h).
#include "FreshProcess.h"
#include "ShownChatWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

QString g_folder;
constexpr qsizetype kTextSize = 1024 * 1024;
constexpr int kGiveUpMs = 120000;

QString pastedText(bool manyLines)
{
    QString text;
    text.reserve(kTextSize);
    if (!manyLines) {
        while (text.size() < kTextSize)
            text += QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    } else {
        for (int line = 0; text.size() < kTextSize; ++line)
            text += QStringLiteral("Line %1 of the pasted log, about fifty chars.\n").arg(line, 5, 10, QChar(u'0'));
    }
    text.truncate(kTextSize);
    return text;
}

// What the next send would send: the field's text and the pasted texts beside it.
qsizetype composedLength(const ChatViewModel &vm)
{
    qsizetype length = vm.composer()->inputText().size();
    for (const ChatAttachment &attachment : vm.composer()->attachments())
        length += attachment.pastedText ? attachment.pastedText->size() : 0;
    return length;
}

// One case, in a process of its own: what an earlier paste allocated or cached cannot
// flatter this one.
int measurePaste(bool manyLines)
{
    const QString text = pastedText(manyLines);
    auto provider = std::make_shared<test::ScriptedProvider>();
    provider->setResponder([](const test::ScriptedRequest &, int) {
        return test::ScriptedReply::stalling({ModelText {QStringLiteral("Reading it")}});
    });
    double showMs = 0;
    double stallMs = 0;
    double growthMb = 0;
    double sendStallMs = 0;
    {
        bench::ShownChatWindow shownWindow(g_folder, provider, QSize(680, 480));
        QQuickItem *item = shownWindow.item();
        if (!item) {
            bench::fail(qPrintable(shownWindow.errorString()));
        }
        ChatViewModel *vm = shownWindow.viewModel();
        QQuickWindow &window = shownWindow.window();
        auto *field = item->findChild<QQuickItem *>(QStringLiteral("messageField"));
        if (!field) {
            bench::fail("no message field");
        }
        {
            QEventLoop settle;
            QTimer::singleShot(500, &settle, &QEventLoop::quit);
            settle.exec();
        }
        field->forceActiveFocus();
        QGuiApplication::clipboard()->setText(text);
        const double rssBefore = bench::residentMegabytes();

        QElapsedTimer clock;
        clock.start();
        bench::StallMeter stalls;
        stalls.start();
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier));
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier));
        // Shown: the text is in the message, and a frame has been drawn since.
        bool composed = false;
        QEventLoop shown;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &shown, [&] {
            if (composed)
                shown.quit();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &shown, [&] {
            if (!composed && composedLength(*vm) >= text.size()) {
                composed = true;
                window.requestUpdate();
            }
        });
        poll.start(1);
        QTimer::singleShot(kGiveUpMs, &shown, &QEventLoop::quit);
        shown.exec();
        showMs = clock.elapsed();
        if (!composed) {
            bench::fail("the paste did not show in time");
        }
        QEventLoop after;
        QTimer::singleShot(1000, &after, &QEventLoop::quit);
        after.exec();
        stallMs = stalls.stop();
        growthMb = bench::residentMegabytes() - rssBefore;

        // Sent: Return, then the user's row drawn, then a second of the run.
        stalls.start();
        const int rowsBefore = vm->rows()->count();
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
        QEventLoop sent;
        QTimer sentPoll;
        QObject::connect(&sentPoll, &QTimer::timeout, &sent, [&] {
            if (vm->rows()->count() > rowsBefore)
                sent.quit();
        });
        sentPoll.start(1);
        QTimer::singleShot(kGiveUpMs, &sent, &QEventLoop::quit);
        sent.exec();
        if (vm->rows()->count() == rowsBefore) {
            bench::fail("the paste was not sent");
        }
        QEventLoop running;
        QTimer::singleShot(1000, &running, &QEventLoop::quit);
        running.exec();
        sendStallMs = stalls.stop();
        vm->runs()->stop();
    }
    bench::printFigure("show_ms", showMs);
    bench::printFigure("stall_ms", stallMs);
    bench::printFigure("rss_growth_mb", growthMb);
    bench::printFigure("send_stall_ms", sendStallMs);
    return 0;
}

void paste(benchmark::State &state)
{
    for (auto _ : state)
        bench::runFresh(state, {QStringLiteral("paste"), QString::number(state.range(0))});
}

} // namespace

BENCHMARK(paste)->Arg(0)->Arg(1)->ArgName("lines")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    const QStringList childCase = bench::freshChildCase(argc, argv);
    if (!childCase.isEmpty()) {
        // The home and platform are the parent's.
        QApplication app(argc, argv);
        g_folder = QDir::homePath();
        return measurePaste(childCase.value(1) == QLatin1String("1"));
    }
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
