/*
 * Keeps supervisors of finished commands until they end or the application exits. adopt() files
 * each as a Job in the single Jobs instance, with the pipe read ends that socket notifiers drain
 * and discard. A supervisor's finished signal leads to ended(), which drops the job; stopAll()
 * instead moves supervisors to m_stopping and pipes to m_draining, and finishNow(), also
 * registered as a post routine, waits for them and then closes the pipes. Nothing here locks, so
 * all calls belong on one thread.
 */
#include "process/BackgroundJobs.h"

#include "process/ProcessTree.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <cerrno>
#include <list>
#include <memory>
#include <unistd.h>

namespace kestrune::BackgroundJobs {

namespace {

// A read end whose writers are jobs nobody listens to any more.
class DiscardedOutput {
public:
    explicit DiscardedOutput(int fd)
        : m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { drain(); });
    }
    DiscardedOutput(const DiscardedOutput &) = delete;
    DiscardedOutput &operator=(const DiscardedOutput &) = delete;
    ~DiscardedOutput() { close(); }

    // Reads what is there; closes at the end of the stream.
    void drain()
    {
        static char buffer[64 * 1024];
        // Reads until EAGAIN, so the descriptor must be non-blocking: a blocking one would hold
        // the thread here while a writer stays open.
        while (m_fd >= 0) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got > 0)
                continue;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN)
                return;
            close();
        }
    }

private:
    void close()
    {
        if (m_fd < 0)
            return;
        m_notifier.setEnabled(false);
        ::close(m_fd);
        // Marks the descriptor as closed, so that the destructor does not later close a number
        // reused since.
        m_fd = -1;
    }

    int m_fd;
    QSocketNotifier m_notifier;
};

struct Job {
    QProcess *supervisor = nullptr;
    std::chrono::milliseconds grace {0};
    // A list, since an output can be neither copied nor moved and its notifier's lambda holds its
    // address; splice() hands the nodes over in place.
    std::list<DiscardedOutput> outputs;
};

class Jobs {
public:
    static Jobs &instance()
    {
        // Never destroyed: finished at the application's exit, while Qt is still there.
        static Jobs *jobs = [] {
            qAddPostRoutine(&BackgroundJobs::finishNow);
            return new Jobs;
        }();
        return *jobs;
    }

    void adopt(QProcess *supervisor, std::vector<int> fds, std::chrono::milliseconds grace)
    {
        auto job = std::make_unique<Job>();
        job->supervisor = supervisor;
        job->grace = grace;
        for (int fd : fds) {
            if (fd >= 0)
                job->outputs.emplace_back(fd);
        }
        Job *raw = job.get();
        m_running.push_back(std::move(job));
        supervisor->disconnect(); // from whoever started it: the call is over
        supervisor->setParent(nullptr);
        QObject::connect(supervisor, &QProcess::finished, supervisor, [this, raw] { ended(raw); });
        // Output written before the hand-over is waiting already.
        for (DiscardedOutput &output : raw->outputs)
            output.drain();
        // A supervisor that finished before the connection above sends no further signal, so its
        // job is ended here, which frees raw.
        if (supervisor->state() == QProcess::NotRunning)
            ended(raw);
    }

    int count() const { return int(m_running.size()); }

    void stopAll()
    {
        for (const auto &job : m_running) {
            m_stopping.add(job->supervisor, job->grace);
            // Read on while the jobs end: one that says goodbye must not die of a closed pipe.
            m_draining.splice(m_draining.end(), job->outputs);
        }
        m_running.clear();
    }

    void finishNow()
    {
        stopAll();
        m_stopping.finishNow();
        m_draining.clear();
    }

private:
    void ended(Job *job)
    {
        // Compares the pointer before using it: stopAll() may have freed the job already, and then
        // there is nothing to end.
        for (auto it = m_running.begin(); it != m_running.end(); ++it) {
            if (it->get() != job)
                continue;
            for (DiscardedOutput &output : job->outputs)
                output.drain();
            job->supervisor->disconnect();
            // Deleted later because this can run inside the supervisor's own finished signal.
            job->supervisor->deleteLater();
            m_running.erase(it);
            return;
        }
    }

    std::vector<std::unique_ptr<Job>> m_running;
    ProcessTree::StoppingTrees m_stopping;
    std::list<DiscardedOutput> m_draining;
};

} // namespace

void adopt(QProcess *supervisor, std::vector<int> outputFds, std::chrono::milliseconds grace)
{
    Jobs::instance().adopt(supervisor, std::move(outputFds), grace);
}

int count()
{
    return Jobs::instance().count();
}

void stopAll()
{
    Jobs::instance().stopAll();
}

void finishNow()
{
    Jobs::instance().finishNow();
}

} // namespace kestrune::BackgroundJobs
