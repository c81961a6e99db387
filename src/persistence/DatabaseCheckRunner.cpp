#include "persistence/DatabaseCheckRunner.h"

#include "core/DiagnosticLogger.h"
#include "persistence/CheckFileReads.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/DatabasePool.h"
#include "persistence/SqliteConnection.h"

#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("Database");
// How long the check waits between two slices for the application's reads and writes to end.
constexpr std::chrono::milliseconds kCheckYield(200);
// …and then lets go of the file for a moment, a tenth of a slice.
constexpr std::chrono::milliseconds kCheckBreath(5);

std::function<void(SqliteConnection &)> &connectionSeam()
{
    static std::function<void(SqliteConnection &)> seam;
    return seam;
}

// The check reads the whole file: at the idle priority the disk serves the application first.
void lowerIoPriority()
{
    constexpr int whoThread = 1; // IOPRIO_WHO_PROCESS, which names a thread as well
    constexpr int classIdle = 3;
    constexpr int classShift = 13;
    ::syscall(SYS_ioprio_set, whoThread, 0, classIdle << classShift);
}

QString describeError()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

DatabaseCheckRunner::DatabaseCheckRunner(DatabasePool &pool)
    : m_pool(pool)
{
}

DatabaseCheckRunner::~DatabaseCheckRunner()
{
    stop();
}

void DatabaseCheckRunner::setConnectionSeam(std::function<void(SqliteConnection &)> seam)
{
    connectionSeam() = std::move(seam);
}

bool DatabaseCheckRunner::start(std::chrono::milliseconds after)
{
    if (m_thread.joinable())
        return false;
    DiagnosticLogger::info(kCategory, QStringLiteral("Database check due, to begin in %1 ms").arg(after.count()));
    m_thread = std::thread([this, after] {
        {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, after, [this] { return m_stop.load(); }))
                return;
        }
        run();
    });
    return true;
}

void DatabaseCheckRunner::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Safe from another thread; the connection cannot close meanwhile, as run() clears
        // m_reader under this lock before it does. A statement that begins after this looks at
        // m_stop first.
        if (m_reader)
            sqlite3_interrupt(m_reader);
    }
    m_wake.notify_all();
    m_pool.wakeWaiters();
    wait();
}

void DatabaseCheckRunner::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void DatabaseCheckRunner::betweenSlices()
{
    // The application's own reads and writes go first; the check goes on once they are done,
    // or after a moment when they never are.
    m_pool.waitWhileInUse(kCheckYield, &m_stop);
    // A moment without a snapshot: a write that begins now starts the log over, which it
    // cannot while any reader still reads from it.
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, kCheckBreath, [this] { return m_stop.load(); });
}

void DatabaseCheckRunner::run()
{
    const QString path = m_pool.path();
    lowerIoPriority();
    DiagnosticLogger::info(kCategory, QStringLiteral("Database check started"));
    try {
        SqliteConnection reader(path, SqliteConnection::OpenMode::ReadOnly, CheckFileReads::vfsName());
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            m_reader = reader.handle();
        }
        struct Release {
            DatabaseCheckRunner &runner;
            ~Release()
            {
                std::lock_guard lock(runner.m_mutex);
                runner.m_reader = nullptr;
            }
        } release {*this};
        if (connectionSeam())
            connectionSeam()(reader);
        DatabaseCheck::Options options;
        options.stop = &m_stop;
        options.betweenSlices = [this] { betweenSlices(); };
        const DatabaseCheck::Result result = DatabaseCheck::run(reader, options);
        if (result.fault) {
            DiagnosticLogger::error(kCategory, QStringLiteral("Database check found damage: ") + *result.fault);
            m_pool.reportDamage(*result.fault);
        } else if (result.stopped) {
            DiagnosticLogger::info(
                kCategory, QStringLiteral("Database check stopped after %1 rows").arg(result.rowsRead));
        } else {
            DatabaseCheck::recordChecked(path);
            DiagnosticLogger::info(kCategory, QStringLiteral("Database check read the file whole"));
        }
    } catch (...) {
        // Busy or unreadable for now: no verdict, and the check is due again next launch.
        DiagnosticLogger::warn(kCategory, QStringLiteral("Database check did not finish: ") + describeError());
    }
}

} // namespace kestrune
