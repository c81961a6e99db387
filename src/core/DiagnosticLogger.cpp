#include "core/DiagnosticLogger.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogSecrets.h"
#include "core/LogEscaping.h"
#include "core/SecretScrubber.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace kestrune::DiagnosticLogger {

namespace {

void makeWhatTheWriterUses();

// The serial queue: one writer thread, started by the first record and kept for the process.
class Queue {
public:
    static Queue &instance()
    {
        static Queue *queue = [] {
            auto *q = new Queue; // never destroyed: records may be logged during static teardown
            // The process takes its statics apart in the reverse order of their making, exit
            // handlers among them. What the writer uses (the calendar and locale a record's time
            // is written with, among others) is made before the handler that waits for the
            // writer: made by the first record, after it, it was taken apart while the writer
            // still wrote the records of a process ending, which then crashed.
            makeWhatTheWriterUses();
            std::atexit([] { Queue::instance().waitIdle(); });
            return q;
        }();
        return *queue;
    }

    void submit(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(work));
        }
        m_wake.notify_one();
    }

    void waitIdle()
    {
        std::unique_lock lock(m_mutex);
        if (std::exchange(m_held, false))
            m_wake.notify_one();
        m_idle.wait(lock, [this] { return m_items.empty() && !m_busy; });
    }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }

private:
    Queue()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_items.empty() && !m_held; });
                work = std::move(m_items.front());
                m_items.pop_front();
                m_busy = true;
            }
            work();
            {
                std::lock_guard lock(m_mutex);
                m_busy = false;
            }
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_items;
    bool m_busy = false;
    bool m_held = false;
};

// The scrubber every record's message goes through, with the keys the keychain gave out so far.
// Replaced whole when a key is added, so the writer scrubs without holding the lock.
std::mutex g_scrubberMutex;
QStringList g_secretValues;
std::shared_ptr<const SecretScrubber> g_scrubber = std::make_shared<const SecretScrubber>();

std::shared_ptr<const SecretScrubber> currentScrubber()
{
    std::lock_guard lock(g_scrubberMutex);
    return g_scrubber;
}

// Filled outside signal context so the handler needs no allocation or locale.
char g_crashPath[4096];
std::atomic<long> g_utcOffsetSeconds {0};

void rememberCrashContext(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    const size_t n = std::min(size_t(bytes.size()), sizeof g_crashPath - 1);
    std::memcpy(g_crashPath, bytes.constData(), n);
    g_crashPath[n] = '\0';
    g_utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
}

void rotateIfNeeded(const QString &path)
{
    // The entry itself: a link there is renamed as the link, never what it leads to.
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    if (quint64(info.st_size) > quint64(rotationSize)) {
        const QString previous = previousLogFilePath();
        QFile::remove(previous);
        ::rename(QFile::encodeName(path).constData(), QFile::encodeName(previous).constData());
    }
}

// The log as a file of its own: opened without following a link at its name, and only when it
// is a regular file with no other name (a hard link to a user's file is one). Anything else
// there (a link to a user's .bashrc, a FIFO, a second name) is removed and a new log takes its
// place: records are never written through it. A missing file is created (never written aside
// and renamed, which could replace records that a crash handler appended meanwhile).
// Signal-safe calls only.
int openLog(const char *path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            struct stat info { };
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1)
                return fd;
            ::close(fd);
        } else if (errno != ELOOP && errno != ENXIO && errno != EEXIST && errno != EWOULDBLOCK) {
            return -1;
        }
        if (::unlink(path) != 0 && errno != ENOENT)
            return -1;
    }
    return -1;
}

void appendBytes(const char *path, const char *data, size_t size)
{
    const int fd = openLog(path);
    if (fd < 0)
        return;
    // A record goes in whole or not at all: what a full disk let through of it is cut off
    // again, so the next record does not continue a torn line. Only when nothing was appended
    // after it meanwhile (a crash handler's line). Signal-safe calls only.
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += size_t(written);
    }
    if (done > 0 && done < size) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat now { };
        if (end >= off_t(done) && ::fstat(fd, &now) == 0 && now.st_size == end)
            (void)::ftruncate(fd, end - off_t(done));
    }
    ::close(fd);
}

QString formatRecord(Level level, const QString &category, const QString &message, const QString &source, uint line)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // One record, one line, whatever the message holds: outside text must not forge records.
    // Joined, not filled in with arg(): a "%2" in the message would be taken for a place-holder.
    return u'[' + time + QLatin1String("] [") + QLatin1String(levelText(level)) + QLatin1String("] [")
        + LogEscaping::escaped(category) + QLatin1String("] ") + LogEscaping::escaped(message) + QLatin1String("  (")
        + source + u':' + QString::number(line) + QLatin1String(")\n");
}

// Signal-safe pieces: decimal digits and civil time from a day count.
char *putNumber(char *out, long value, int width)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 23);
    while (n < width)
        digits[n++] = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char *putLocalTime(char *out)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long t = (long long)now.tv_sec + g_utcOffsetSeconds.load();
    long long days = t / 86400;
    long secs = long(t % 86400);
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Days since 1970-01-01 to year/month/day (Howard Hinnant's algorithm).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = long(days - era * 146097);
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long year = long(yoe + era * 400);
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2)
        ++year;
    out = putNumber(out, year, 4);
    *out++ = '-';
    out = putNumber(out, month, 2);
    *out++ = '-';
    out = putNumber(out, day, 2);
    *out++ = ' ';
    out = putNumber(out, secs / 3600, 2);
    *out++ = ':';
    out = putNumber(out, (secs / 60) % 60, 2);
    *out++ = ':';
    out = putNumber(out, secs % 60, 2);
    return out;
}

char *putText(char *out, const char *end, const char *text)
{
    while (*text && out < end)
        *out++ = *text++;
    return out;
}

std::terminate_handler g_previousTerminate = nullptr;

void handleTerminate()
{
    QByteArray message = "Uncaught exception: ";
    QByteArray name = "unknown";
    QByteArray reason = "no reason";
    if (std::type_info *type = abi::__cxa_current_exception_type()) {
        int status = 0;
        char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        name = demangled ? QByteArray(demangled) : QByteArray(type->name());
        std::free(demangled);
    }
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            if (e.what() && *e.what())
                reason = e.what();
        } catch (...) {
        }
    }
    {
        // The reason may quote outside text. Never waits: the lock's holder may be this thread.
        std::unique_lock lock(g_scrubberMutex, std::try_to_lock);
        const SecretScrubber scrubber = lock.owns_lock() ? *g_scrubber : SecretScrubber();
        if (lock.owns_lock())
            lock.unlock();
        reason = scrubber.scrub(QString::fromUtf8(reason)).toUtf8();
    }
    message += name + " \xE2\x80\x94 " + reason + "\n";
    void *frames[16];
    const int count = backtrace(frames, 16);
    if (char **symbols = backtrace_symbols(frames, count)) {
        // Skip this handler and the runtime's terminate frames.
        QList<QByteArray> lines;
        for (int i = 1; i < count && lines.size() < 8; ++i)
            lines.append(symbols[i]);
        message += lines.join('\n');
        std::free(symbols);
    }
    writeCrashLine(Level::Crash, "Runtime", message.constData());
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

} // namespace

const char *levelText(Level level)
{
    switch (level) {
    case Level::Info:
        return "INFO";
    case Level::Warn:
        return "WARN";
    case Level::Error:
        return "ERROR";
    case Level::Crash:
        return "CRASH";
    }
    return "INFO";
}

std::optional<Level> recordLevel(QStringView line)
{
    // "[time] [LEVEL] ...": the second field only, never a word further on in the message.
    if (!line.startsWith(u'['))
        return std::nullopt;
    const qsizetype timeEnd = line.indexOf(u']');
    if (timeEnd < 0 || line.mid(timeEnd, 3) != QLatin1String("] ["))
        return std::nullopt;
    const qsizetype levelStart = timeEnd + 3;
    const qsizetype levelEnd = line.indexOf(u']', levelStart);
    if (levelEnd < 0)
        return std::nullopt;
    const QStringView word = line.mid(levelStart, levelEnd - levelStart);
    for (Level level : {Level::Info, Level::Warn, Level::Error, Level::Crash}) {
        if (word == QLatin1String(levelText(level)))
            return level;
    }
    return std::nullopt;
}

namespace {

void makeWhatTheWriterUses()
{
    (void)formatRecord(Level::Info, QString(), currentScrubber()->scrub(QStringLiteral("-")), QString(), 0);
    (void)QFileInfo(logFilePath()).size();
}

} // namespace

QString logFilePath()
{
    return AppConstants::appSupportDirectory() + QStringLiteral("/diagnostics.log");
}

QString previousLogFilePath()
{
    return AppConstants::appSupportDirectory() + QStringLiteral("/diagnostics.prev.log");
}

void log(Level level, const QString &category, const QString &message, SourceLocation where)
{
    const QString source = QStringLiteral("Kestrune/") + QFileInfo(QString::fromUtf8(where.file_name())).fileName();
    const uint line = where.line();
    Queue::instance().submit([=] {
        const QString path = logFilePath();
        rotateIfNeeded(path);
        // On the writer's thread, so the caller pays nothing for it.
        const QString scrubbed = currentScrubber()->scrub(message);
        const QByteArray record = formatRecord(level, category, scrubbed, source, line).toUtf8();
        appendBytes(QFile::encodeName(path).constData(), record.constData(), size_t(record.size()));
    });
}

QString scrubbed(const QString &text)
{
    return currentScrubber()->scrub(text);
}

QString scrubbedLastLines(const QString &output, qsizetype count)
{
    const std::shared_ptr<const SecretScrubber> scrubber = currentScrubber();
    QStringList lines = scrubber->scrub(output).split(u'\n', Qt::SkipEmptyParts);
    lines = lines.mid(std::max<qsizetype>(0, lines.size() - count));
    for (QString &line : lines)
        line = scrubber->scrub(std::move(line));
    return lines.join(QStringLiteral(" | "));
}

QStringList knownSecrets()
{
    std::lock_guard lock(g_scrubberMutex);
    return g_secretValues;
}

void rememberSecret(const QString &value)
{
    std::lock_guard lock(g_scrubberMutex);
    const QString trimmed = value.trimmed();
    if (trimmed.size() < SecretScrubber::minimumSecretLength || g_secretValues.contains(trimmed))
        return;
    g_secretValues.append(trimmed);
    g_scrubber = std::make_shared<const SecretScrubber>(g_secretValues);
}

void flush()
{
    Queue::instance().waitIdle();
}

void holdWriterForTesting()
{
    Queue::instance().hold();
}

namespace {

QStringList readLines()
{
    // Never read through a link: what it leads to is no log, and would go out in a report.
    const int fd = ::open(QFile::encodeName(logFilePath()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info { };
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text.split(u'\n', Qt::SkipEmptyParts);
}

QStringList lastOf(const QStringList &lines, int count)
{
    if (count <= 0)
        return {};
    return lines.mid(qMax(0, int(lines.size()) - count));
}

// A record's message, scrubbed again as the writer scrubbed it: alone, without the time, level
// and category before it and its source after it, which would make it read otherwise (a
// secret's size "48 bytes" no longer ends its line).
QString scrubbedRecord(const QString &line, const SecretScrubber &scrubber)
{
    qsizetype head = 0;
    if (recordLevel(line)) {
        for (int field = 0; field < 3 && head >= 0; ++field) {
            head = line.indexOf(QLatin1String("] "), head);
            head = head < 0 ? -1 : head + 2;
        }
    }
    if (head <= 0)
        return scrubber.scrub(line);
    qsizetype tail = line.lastIndexOf(QLatin1String("  ("));
    if (tail < head || !line.endsWith(u')'))
        tail = line.size();
    return line.first(head) + scrubber.scrub(line.sliced(head, tail - head)) + line.sliced(tail);
}

QStringList scrubbedLines(QStringList lines)
{
    const std::shared_ptr<const SecretScrubber> scrubber = currentScrubber();
    for (QString &line : lines)
        line = scrubbedRecord(line, *scrubber);
    return lines;
}

} // namespace

QStringList recentLines(int count)
{
    return scrubbedLines(lastOf(readLines(), count));
}

QStringList recentErrors(int limit)
{
    QStringList errors;
    for (const QString &line : readLines()) {
        const std::optional<Level> level = recordLevel(line);
        if (level == Level::Error || level == Level::Crash)
            errors.append(line);
    }
    return scrubbedLines(lastOf(errors, limit));
}

void writeCrashLine(Level level, const char *category, const char *message)
{
    if (g_crashPath[0] == '\0')
        return;
    // Short records are built on the stack; longer ones (exception stacks) are written in pieces.
    char head[256];
    char *out = head;
    char *const end = head + sizeof head;
    out = putText(out, end, "[");
    out = putLocalTime(out);
    out = putText(out, end, "] [");
    out = putText(out, end, levelText(level));
    out = putText(out, end, "] [");
    out = LogEscaping::appendEscaped(out, end - 2, category);
    out = putText(out, end, "] ");
    // One write per record keeps it whole even when another writer appends meanwhile.
    char record[4096];
    size_t used = size_t(out - head);
    std::memcpy(record, head, used);
    // The stack of an uncaught exception stays in this one record, its breaks escaped.
    used = size_t(LogEscaping::appendEscaped(record + used, record + sizeof record - 1, message) - record);
    record[used++] = '\n';
    appendBytes(g_crashPath, record, used);
}

void handleSignal(int signalNumber)
{
    char message[32] = "Received ";
    const char *name = nullptr;
    switch (signalNumber) {
    case SIGILL:
        name = "SIGILL";
        break;
    case SIGTRAP:
        name = "SIGTRAP";
        break;
    case SIGABRT:
        name = "SIGABRT";
        break;
    case SIGBUS:
        name = "SIGBUS";
        break;
    case SIGSEGV:
        name = "SIGSEGV";
        break;
    default:
        break;
    }
    char *out = message + std::strlen(message);
    if (name) {
        out = putText(out, message + sizeof message - 1, name);
    } else {
        out = putText(out, message + sizeof message - 1, "SIG");
        out = putNumber(out, signalNumber, 1);
    }
    *out = '\0';
    writeCrashLine(Level::Crash, "Signal", message);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installCrashHandlers()
{
    rememberCrashContext(logFilePath());
    g_previousTerminate = std::set_terminate(handleTerminate);
    for (int signalNumber : {SIGABRT, SIGSEGV, SIGBUS, SIGTRAP, SIGILL})
        std::signal(signalNumber, handleSignal);
}

} // namespace kestrune::DiagnosticLogger
