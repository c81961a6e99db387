#include "app/DatabaseLaunch.h"

#include "app/DatabaseOpeningViewModel.h"
#include "app/QuitSignals.h"
#include "app/UiEngine.h"
#include "app/WindowPlacement.h"
#include "core/DiagnosticLogger.h"
#include "platform/DesktopNotifier.h"

#include <QDateTime>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtMath>
#include <thread>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("App");
// The bar moves in steps no finer than this, so the worker never floods the window.
constexpr double kProgressStep = 0.002;

} // namespace

DatabaseLaunch::DatabaseLaunch(QuitSignals &quitSignals, QObject *parent)
    : QObject(parent)
    , m_quitSignals(quitSignals)
{
}

DatabaseLaunch::~DatabaseLaunch() = default;

const AppDatabase::Opening *DatabaseLaunch::open()
{
    DatabaseOpenProgress progress;
    progress.stop = &m_stop;
    // Told on the opening's thread; heard here, on the main thread.
    progress.stageBegan = [this](DatabaseOpenProgress::Stage stage) {
        QMetaObject::invokeMethod(
            this, [this, stage] { stageBegan(stage); }, Qt::QueuedConnection);
    };
    auto lastTold = std::make_shared<std::atomic<double>>(-1.0);
    progress.advanced = [this, lastTold](double done) {
        if (done < 1.0 && done - lastTold->load() < kProgressStep)
            return;
        lastTold->store(done);
        QMetaObject::invokeMethod(
            this, [this, done] { advanced(done); }, Qt::QueuedConnection);
    };
    const QMetaObject::Connection quitSignal
        = connect(&m_quitSignals, &QuitSignals::quitRequested, this, [this](int) { requestStop(); });

    QEventLoop loop;
    const AppDatabase::Opening *opening = nullptr;
    std::thread worker([&] {
        opening = &AppDatabase::sharedOpening(&progress);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    disconnect(quitSignal);
    m_done = true;
    m_working = false;
    m_window.reset();
    if (opening->stopped) {
        DiagnosticLogger::info(kCategory, QStringLiteral("Quit while the database was read; nothing was changed"));
        return nullptr;
    }
    // Asked to quit while a migration, which is not stopped halfway, ran to its end.
    if (m_stop)
        return nullptr;
    return opening;
}

void DatabaseLaunch::stageBegan(DatabaseOpenProgress::Stage stage)
{
    if (m_done)
        return; // told before the end, heard after it
    if (!m_viewModel) {
        m_viewModel = new DatabaseOpeningViewModel(this);
        connect(m_viewModel, &DatabaseOpeningViewModel::quitRequested, this, &DatabaseLaunch::requestStop);
        QTimer::singleShot(windowGrace, this, &DatabaseLaunch::showWindow);
    }
    m_working = true;
    m_stageStartMs = QDateTime::currentMSecsSinceEpoch();
    m_viewModel->setStage(stage);
    if (m_stop)
        m_viewModel->quit();
}

void DatabaseLaunch::advanced(double done)
{
    if (m_viewModel && !m_done)
        m_viewModel->setProgress(done, QDateTime::currentMSecsSinceEpoch() - m_stageStartMs);
}

void DatabaseLaunch::showWindow()
{
    if (!m_working || m_window)
        return;
    m_window = std::make_unique<QQuickView>(&UiEngine::shared(), nullptr);
    m_window->setTitle(QStringLiteral("Kestrune"));
    m_window->setFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window->setResizeMode(QQuickView::SizeViewToRootObject);
    m_window->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel)}});
    m_window->setSource(QUrl(QStringLiteral("qrc:/Kestrune/app/DatabaseOpeningView.qml")));
    for (const QQmlError &error : m_window->errors())
        DiagnosticLogger::error(kCategory, QStringLiteral("Database window: ") + error.toString());
    // A notice the size of its content, neither made larger nor smaller: its limits follow the
    // content as its text is laid out, widened first, as a window manager refuses a size
    // outside the limits it was last given.
    if (QQuickItem *content = m_window->rootObject()) {
        auto fit = [window = m_window.get(), content] {
            const QSize size(qCeil(content->width()), qCeil(content->height()));
            window->setMinimumSize(QSize(0, 0));
            window->setMaximumSize(QSize(16777215, 16777215));
            window->resize(size);
            window->setMinimumSize(size);
            window->setMaximumSize(size);
        };
        connect(content, &QQuickItem::widthChanged, m_window.get(), fit);
        connect(content, &QQuickItem::heightChanged, m_window.get(), fit);
        fit();
    }
    // Closing it is quitting: nothing else of Kestrune is up yet.
    connect(m_window.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible && m_working)
            requestStop();
    });
    WindowPlacement::moveTo(m_window.get(),
        WindowPlacement::centred(
            m_window->size(), WindowPlacement::pointerArea(), WindowPlacement::frameOf(m_window.get())));
    m_window->show();
    m_window->requestActivate();
    DiagnosticLogger::info(kCategory, QStringLiteral("Database window shown: ") + m_viewModel->title());
}

void DatabaseLaunch::requestStop()
{
    m_stop = true;
    if (m_viewModel)
        m_viewModel->quit();
}

int DatabaseLaunch::showFailure(const QString &text, QuitSignals &quitSignals)
{
    const QString title = QStringLiteral("Kestrune cannot start");
    DesktopNotifier::shared().notify(title, text);
    QMessageBox box(QMessageBox::Critical, title, text);
    box.setObjectName(QStringLiteral("launchFailure"));
    box.setAccessibleName(title);
    box.setAccessibleDescription(text);
    QPushButton *quit = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    quit->setAccessibleName(QStringLiteral("Quit"));
    box.setDefaultButton(quit);
    // The application's quit does nothing before its own event loop runs: the box's ends here.
    connect(&quitSignals, &QuitSignals::quitRequested, &box, [&box](int) { box.done(QMessageBox::Cancel); });
    box.exec();
    return 1;
}

} // namespace kestrune
