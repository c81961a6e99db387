#include "process/CgroupFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace kestrune::CgroupFolder {

namespace {

using namespace std::chrono_literals;

// How long a freeze may take to settle before the processes are listed anyway.
constexpr qint64 freezeWaitMs = 200;

} // namespace

QByteArray read(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && data.size() < (1 << 22))
        data.append(buffer, got);
    ::close(fd);
    return data;
}

bool write(const QString &path, QByteArrayView text)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    return written;
}

bool populated(const QString &folder)
{
    // An unreadable file (the folder gone) has nothing in it.
    return read(folder + QStringLiteral("/cgroup.events")).contains("populated 1");
}

QStringList below(const QString &folder)
{
    QStringList found;
    for (qsizetype at = -1; at < found.size(); ++at) {
        const QString parent = at < 0 ? folder : found.at(at);
        for (const QString &name : QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            found.append(parent + QLatin1Char('/') + name);
    }
    return found;
}

Processes processes(const QString &folder)
{
    Processes listed;
    for (const QString &each : QStringList {folder} + below(folder)) {
        for (const QByteArray &line : read(each + QStringLiteral("/cgroup.procs")).split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            bool number = false;
            const qint64 pid = line.trimmed().toLongLong(&number);
            if (number && pid > 0)
                listed.seen.append(pid_t(pid));
            else
                ++listed.unseen;
        }
    }
    return listed;
}

Kill kill(const QString &folder, bool killFile)
{
    if (killFile && write(folder + QStringLiteral("/cgroup.kill"), "1"))
        return Kill::Sent;
    // Frozen (the cgroups below with it), no process forks between the lists and the kill; a
    // frozen process still dies of SIGKILL.
    const bool frozen = write(folder + QStringLiteral("/cgroup.freeze"), "1");
    if (frozen) {
        QElapsedTimer waited;
        waited.start();
        while (!read(folder + QStringLiteral("/cgroup.events")).contains("frozen 1") && waited.elapsed() < freezeWaitMs)
            std::this_thread::sleep_for(1ms);
    }
    Kill outcome = Kill::Sent;
    for (int round = 0; round < 3; ++round) {
        const Processes listed = processes(folder);
        if (listed.unseen > 0) {
            outcome = Kill::Unseen;
            break;
        }
        for (pid_t pid : listed.seen)
            ::kill(pid, SIGKILL);
        if (listed.seen.isEmpty() || frozen)
            break;
    }
    // Thawed so that the killed can end; a group that cannot be thawed is no less killed.
    if (frozen)
        static_cast<void>(write(folder + QStringLiteral("/cgroup.freeze"), "0"));
    return outcome;
}

bool remove(const QString &folder)
{
    const QStringList folders = below(folder);
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        ::rmdir(QFile::encodeName(*it).constData());
    return ::rmdir(QFile::encodeName(folder).constData()) == 0 || errno == ENOENT;
}

bool waitEmptied(const QStringList &folders, QDeadlineTimer deadline)
{
    const auto anyPopulated = [&folders] { return std::any_of(folders.cbegin(), folders.cend(), populated); };
    // Most folders empty within a few milliseconds of their kill; one that does not is looked at
    // less often, so that a wait for what cannot die costs little beside the launch it runs with.
    auto pause = 1ms;
    while (anyPopulated()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, 16ms);
    }
    return true;
}

} // namespace kestrune::CgroupFolder
