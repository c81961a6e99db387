#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace kestrune {

// When a streaming reply takes in the text that arrived: the first delta after a pause at once,
// those that come within the pause at its end, together. The pause is five frames, and longer
// when taking text in cost more, so that a block slow to lay out is laid out less often. Main
// thread.
class ReplyPacer : public QObject {
    Q_OBJECT
public:
    // `take` takes in what arrived; false when nothing had.
    explicit ReplyPacer(std::function<bool()> take, QObject *parent = nullptr);

    // A reply starts or ends: nothing waits, and the next pause is the shortest.
    void restart();
    // A delta arrived.
    void arrived();
    // Takes in now what waits.
    void takeNow();

private:
    std::function<bool()> m_take;
    QTimer m_frame; // runs while deltas wait to be taken in together
    QElapsedTimer m_sinceTaken;
    qint64 m_pauseMs;
};

} // namespace kestrune
