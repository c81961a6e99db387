#include "automation/HealthChecker.h"
#include "automation/Lessons.h"
#include "automation/SelfHealEngine.h"
#include "chat/GreetingProvider.h"
#include "persistence/MemoryStore.h"
#include "persistence/UserProfileStore.h"
#include "settings/MemoryEditorViewModel.h"
#include "support/AllocationCount.h"
#include "support/HealthProbes.h"
#include "support/ScriptedHostResolver.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Whoever opens a FIFO for reading waits for a writer. Should a reader wait on one, this opens
// it for writing and closes it again, so the reader meets the end of the file and the test ends
// with a failure rather than hanging.
class FifoRelease {
public:
    explicit FifoRelease(QString fifo)
        : m_fifo(QFile::encodeName(fifo))
        , m_thread([this] { watch(); })
    {
    }
    ~FifoRelease()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    bool hadToRelease() const { return m_released; }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(scaledTimeout(10000)), [this] { return m_done; })) {
            // Succeeds only while a reader holds it open.
            const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                m_released = true;
            }
        }
    }

    QByteArray m_fifo;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_released {false};
    std::thread m_thread;
};

// What sits at the path: its kind and length, as lstat gives them.
QString described(const QString &path)
{
    struct stat status { };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("nothing");
    return QStringLiteral("mode %1, %2 bytes").arg(status.st_mode, 0, 8).arg(status.st_size);
}

} // namespace

// memory.md as each of its readers meets it when it is not a small regular file: a FIFO, a
// device, a huge file. None waits on it, none reads it into memory, none writes over it, and
// those that speak to the user say what was not read.
class TestMemoryFileReaders : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup()
    {
        SelfHealEngine::setEnvironment(std::nullopt);
        m_env.reset();
    }

    void noReaderWaitsOnItReadsItOrWritesOverIt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("a FIFO") << QStringLiteral("fifo") << QStringLiteral("it is not a regular file");
        QTest::newRow("a link to a FIFO") << QStringLiteral("fifo link") << QStringLiteral("it is not a regular file");
        QTest::newRow("a link to /dev/zero") << QStringLiteral("zero") << QStringLiteral("it is not a regular file");
        QTest::newRow("a 200 MB file") << QStringLiteral("huge") << QStringLiteral("it is larger than 4 MB");
    }
    void noReaderWaitsOnItReadsItOrWritesOverIt()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        const QString path = MemoryStore::legacyFilePath();
        const QString fifo = m_env->root() + QStringLiteral("/fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("fifo")) {
            QVERIFY(QFile::remove(fifo));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("fifo link")) {
            QVERIFY(QFile::link(fifo, path));
        } else if (kind == QLatin1String("zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            // Sparse: its 200 MB are read as zero bytes without taking the disk's room.
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.write("# Agent Memory\n\n## User\n- Name: Ada\n") > 0);
            QVERIFY(huge.resize(200 * 1024 * 1024));
        }
        const QString before = described(path);
        FifoRelease release(kind == QLatin1String("fifo") ? path : fifo);
        const QString notRead = QStringLiteral("memory.md was not read: ") + why;

        {
            // All on this thread, as on the GUI thread: each reads a few bytes at most.
            AllocationCount allocated;
            QVERIFY(UserProfileStore::load().isEmpty());
            QVERIFY(!GreetingProvider().greeting().isEmpty());
            QVERIFY(!GreetingProvider().userName());
            QVERIFY(recentLessons(5).isEmpty());

            // The onboarding's write of the profile leaves the file, and says why.
            QString error;
            QVERIFY(!UserProfileStore::writeLegacyFile({QStringLiteral("Grace"), {}, {}}, &error));
            QVERIFY2(error.startsWith(notRead), qPrintable(error));

            // The editor shows the empty memory and says that it is not what the file holds.
            MemoryEditorViewModel editor;
            editor.load();
            QCOMPARE(editor.content(), MemoryEditorViewModel::defaultMemoryText());
            QVERIFY2(editor.errorText().startsWith(notRead), qPrintable(editor.errorText()));

            QCOMPARE(MemoryStore::ensureMemoryFile(), std::nullopt);
            QVERIFY2(allocated.bytes() < 1024 * 1024, qPrintable(QString::number(allocated.bytes())));
        }

        // The health check's probe and the self-heal's repair, on the probes' threads.
        HealthProbes probes;
        SelfHealEngine::Environment heal;
        heal.health = probes.environment(std::make_shared<ScriptedHostResolver>(ScriptedHostResolver::Table()));
        SelfHealEngine::setEnvironment(heal);
        const HealthChecker::HealthReport report = runTask(HealthChecker::run(heal.health));
        const std::optional<HealthChecker::Check> memory = report.check(QStringLiteral("Memory"));
        QVERIFY(memory);
        QCOMPARE(memory->status, HealthChecker::Status::Warning);
        QCOMPARE(memory->detail, QStringLiteral("Memory file exists but cannot be read"));
        QCOMPARE(memory->suggestedFix.value_or(QString()),
            path + QStringLiteral(" was not read: ") + why
                + QStringLiteral(". Move it aside; Kestrune makes a new one."));
        QVERIFY(!SelfHealEngine::repairMemoryFile());

        QVERIFY2(!release.hadToRelease(), "a reader waited on the FIFO until the test let it go");
        QCOMPARE(described(path), before);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bak")));
    }
};

QTEST_MAIN(TestMemoryFileReaders)
#include "tst_MemoryFileReaders.moc"
