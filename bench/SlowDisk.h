#pragma once

// A disk as slow as a user's old laptop: a control group whose reads from the disk that holds a
// path are held to a rate, for the application a benchmark starts. The cgroup v1 blkio
// controller or the cgroup v2 io controller, whichever the machine offers; root only.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrune::bench {

class SlowDisk {
public:
    SlowDisk(const QString &path, qint64 bytesPerSecond)
    {
        const QString device = wholeDisk(path);
        if (device.isEmpty()) {
            m_why = QStringLiteral("the disk holding %1 is not known").arg(path);
            return;
        }
        const QString name = QStringLiteral("kestrune-bench-slow-%1").arg(::getpid());
        const QString v1 = QStringLiteral("/sys/fs/cgroup/blkio");
        if (QFile::exists(v1 + QStringLiteral("/blkio.throttle.read_bps_device"))) {
            m_folder = v1 + u'/' + name;
            if (QDir().mkpath(m_folder)
                && write(m_folder + QStringLiteral("/blkio.throttle.read_bps_device"),
                    device + u' ' + QString::number(bytesPerSecond)))
                return;
        } else if (const QString root = cgroup2Root(); !root.isEmpty()) {
            write(root + QStringLiteral("/cgroup.subtree_control"), QStringLiteral("+io"));
            m_folder = root + u'/' + name;
            if (QDir().mkpath(m_folder)
                && write(m_folder + QStringLiteral("/io.max"),
                    device + QStringLiteral(" rbps=") + QString::number(bytesPerSecond)))
                return;
        }
        QDir().rmdir(m_folder);
        m_folder.clear();
        m_why = QStringLiteral("no control group can hold the disk's reads (root and blkio or io needed)");
    }
    ~SlowDisk()
    {
        if (!m_folder.isEmpty())
            QDir().rmdir(m_folder); // refused while a process is still in it
    }
    SlowDisk(const SlowDisk &) = delete;
    SlowDisk &operator=(const SlowDisk &) = delete;

    bool usable() const { return !m_folder.isEmpty(); }
    QString why() const { return m_why; }

    // The process, once started, runs in the group from its first instruction.
    void hold(QProcess &process) const
    {
        const QByteArray procs = QFile::encodeName(m_folder + QStringLiteral("/cgroup.procs"));
        process.setChildProcessModifier([procs] {
            // Between fork and exec: plain system calls only.
            const int fd = ::open(procs.constData(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                [[maybe_unused]] const auto written = ::write(fd, "0", 1);
                ::close(fd);
            }
        });
    }

private:
    static bool write(const QString &path, const QString &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text.toLatin1()) == text.size();
    }
    // "major:minor" of the whole disk (not the partition) holding `path`.
    static QString wholeDisk(const QString &path)
    {
        struct stat status { };
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return {};
        const QString dev = QStringLiteral("%1:%2").arg(major(status.st_dev)).arg(minor(status.st_dev));
        const QString sys = QStringLiteral("/sys/dev/block/") + dev;
        if (!QFile::exists(sys + QStringLiteral("/partition")))
            return QFile::exists(sys) ? dev : QString();
        QFile parent(QDir(sys).canonicalPath() + QStringLiteral("/../dev"));
        return parent.open(QIODevice::ReadOnly) ? QString::fromLatin1(parent.readAll().trimmed()) : QString();
    }
    static QString cgroup2Root()
    {
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        if (!mounts.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray &line : mounts.readAll().split('\n')) {
            if (!line.contains(" - cgroup2 "))
                continue;
            const QString root = QString::fromLocal8Bit(line.split(' ').value(4));
            QFile controllers(root + QStringLiteral("/cgroup.controllers"));
            if (controllers.open(QIODevice::ReadOnly) && controllers.readAll().trimmed().split(' ').contains("io"))
                return root;
        }
        return {};
    }

    QString m_folder;
    QString m_why;
};

} // namespace kestrune::bench
