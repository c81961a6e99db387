/*
 * Mounts a tiny tmpfs so that a test can run into a real "no space left" error. The constructor
 * either mounts or leaves a reason, and the other methods work on the mounted folder through its
 * one filler file.
 */
#include "support/FullDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kestrune::test {

namespace {

QString fillerPath(const QString &folder)
{
    return folder + QStringLiteral("/.filler");
}

} // namespace

FullDisk::FullDisk(const QString &folder, int sizeKiB, const QByteArray &moreOptions)
    : m_folder(folder)
{
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("needs root to mount a small tmpfs for a full disk");
        return;
    }
    QDir().mkpath(folder);
    // With sizeKiB 512 and moreOptions "nr_inodes=0" this becomes
    // "size=512k,mode=0755,nr_inodes=0".
    QByteArray options = QByteArrayLiteral("size=") + QByteArray::number(sizeKiB) + "k,mode=0755";
    if (!moreOptions.isEmpty())
        options += ',' + moreOptions;
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0) {
        m_reason = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

FullDisk::~FullDisk()
{
    // MNT_DETACH takes the mount out of the tree even while a file on it is open, where a plain
    // unmount would fail as busy.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

void FullDisk::fill()
{
    const int fd
        = ::open(QFile::encodeName(fillerPath(m_folder)).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray block(4096, 'f');
    // Whole blocks first, then single bytes into the last partly used one.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
    while (::write(fd, "f", 1) > 0) { }
    ::close(fd);
}

void FullDisk::release()
{
    ::unlink(QFile::encodeName(fillerPath(m_folder)).constData());
}

bool FullDisk::setReadOnly(bool readOnly)
{
    // MS_REMOUNT changes the existing mount and keeps its files; without it a second, empty tmpfs
    // would cover the first.
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", flags, nullptr) == 0;
}

} // namespace kestrune::test
