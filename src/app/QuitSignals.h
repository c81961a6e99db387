#pragma once

#include <QObject>

class QSocketNotifier;

namespace kestrune {

// SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C, the end of the session) become an orderly quit
// on the main thread: the handler only writes a byte to a pipe that the event loop watches.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kestrune
