#pragma once

#include "persistence/AppDatabase.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>

class QQuickView;

namespace kestrune {

class DatabaseOpeningViewModel;
class QuitSignals;

// The launch's opening of the database, on a thread of its own: when it has to read the whole
// file (before an upgrade, or to recover a damaged one) a window says what happens, how far it
// has gone and the time left, instead of nothing on screen; its Quit, closing it or a quit
// signal stops the work at the next row, having changed nothing. Main thread, before the
// application's event loop runs.
class DatabaseLaunch : public QObject {
    Q_OBJECT
public:
    // A stage that ends sooner shows no window.
    static constexpr std::chrono::milliseconds windowGrace {250};
    // How long after the launch the background check begins, so the launch reads first.
    static constexpr std::chrono::milliseconds checkAfterLaunch {3000};

    explicit DatabaseLaunch(QuitSignals &quitSignals, QObject *parent = nullptr);
    ~DatabaseLaunch() override;

    // The shared opening (AppDatabase::sharedOpening), or null when the user quit before it
    // ended (whatever it had done by then is whole).
    const AppDatabase::Opening *open();

    // The window that says why Kestrune cannot start, with Quit; a quit signal ends it too.
    // Returns the exit status, 1.
    static int showFailure(const QString &text, QuitSignals &quitSignals);

private:
    void stageBegan(DatabaseOpenProgress::Stage stage);
    void advanced(double done);
    void showWindow();
    void requestStop();

    QuitSignals &m_quitSignals;
    std::atomic<bool> m_stop {false};
    DatabaseOpeningViewModel *m_viewModel = nullptr;
    std::unique_ptr<QQuickView> m_window;
    bool m_working = false; // a stage is under way
    bool m_done = false; // the opening has ended
    qint64 m_stageStartMs = 0;
};

} // namespace kestrune
