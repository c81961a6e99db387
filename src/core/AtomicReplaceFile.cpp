#include "core/AtomicReplaceFile.h"

#include "core/WriteTarget.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[]
        = {{QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
            {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
            {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto &[permission, bit] : bits) {
        if (permissions.testFlag(permission))
            mode |= bit;
    }
    return mode;
}

} // namespace

AtomicReplaceFile::AtomicReplaceFile(QString path)
    : m_path(std::move(path))
{
}

AtomicReplaceFile::AtomicReplaceFile(int folderFd, QString name, QString path)
    : m_path(std::move(path))
    , m_name(QFile::encodeName(name))
    , m_folderFd(folderFd)
{
}

AtomicReplaceFile::~AtomicReplaceFile()
{
    cancel();
    if (m_ownsFolder && m_folderFd >= 0)
        ::close(m_folderFd);
}

bool AtomicReplaceFile::open()
{
    return openWithMode(0666, std::nullopt);
}

bool AtomicReplaceFile::open(QFileDevice::Permissions permissions)
{
    return openWithMode(0600, modeOf(permissions));
}

bool AtomicReplaceFile::openWithMode(mode_t createMode, std::optional<mode_t> finalMode)
{
    if (m_fd >= 0)
        return fail(QStringLiteral("the file is already open"));
    m_alreadyExists = false;
    if (m_folderFd < 0 && m_followLink) {
        // The file the kernel reaches by the name, never one worked out from a link's text.
        const WriteTarget target = WriteTarget::resolve(m_path);
        if (target.folderFd() >= 0) {
            m_name = QFile::encodeName(target.name());
            m_folderFd = ::fcntl(target.folderFd(), F_DUPFD_CLOEXEC, 0);
            if (m_folderFd < 0)
                return failErrno(errno);
            m_ownsFolder = true;
        }
    }
    if (m_folderFd < 0) {
        const QFileInfo info(m_path);
        m_name = QFile::encodeName(info.fileName());
        m_folderFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folderFd < 0)
            return failErrno(errno);
        m_ownsFolder = true;
    }
    if (m_name.isEmpty() || m_name.contains('/') || m_name == "." || m_name == "..")
        return fail(QStringLiteral("not a file name"));
    if (!finalMode) {
        // Replacing a file keeps its mode; until the rename the new one is private.
        struct stat st { };
        if (::fstatat(m_folderFd, m_name.constData(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
            createMode = 0600;
            finalMode = st.st_mode & 07777;
        }
    }
    // Hidden and in the same folder, so that the rename stays on one file system; short enough
    // for any file name's limit.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray temp = '.' + m_name.left(200) + '.';
        for (int i = 0; i < 6; ++i)
            temp += "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)];
        const int fd
            = ::openat(m_folderFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd >= 0) {
            m_fd = fd;
            m_tempName = temp;
            m_finalMode = finalMode;
            return true;
        }
        if (errno != EEXIST)
            return failErrno(errno);
    }
    return failErrno(EEXIST);
}

bool AtomicReplaceFile::write(const char *data, qint64 size)
{
    if (m_fd < 0)
        return fail(QStringLiteral("the file is not open"));
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failErrno(errno);
        }
        done += n;
    }
    return true;
}

bool AtomicReplaceFile::commit()
{
    if (m_fd < 0)
        return fail(QStringLiteral("the file is not open"));
    if (m_finalMode && ::fchmod(m_fd, *m_finalMode) != 0)
        return failErrno(errno);
    if (::fsync(m_fd) != 0)
        return failErrno(errno);
    bool placed = false;
    int error = 0;
    if (m_noReplace) {
        placed = ::renameat2(m_folderFd, m_tempName.constData(), m_folderFd, m_name.constData(), RENAME_NOREPLACE) == 0;
        error = errno;
        // A file system without the no-replace rename gets a hard link, which refuses the same way.
        if (!placed && error == EINVAL) {
            placed = ::linkat(m_folderFd, m_tempName.constData(), m_folderFd, m_name.constData(), 0) == 0;
            error = errno;
            if (placed)
                ::unlinkat(m_folderFd, m_tempName.constData(), 0);
        }
    } else {
        placed = ::renameat(m_folderFd, m_tempName.constData(), m_folderFd, m_name.constData()) == 0;
        error = errno;
    }
    if (!placed) {
        m_alreadyExists = m_noReplace && error == EEXIST;
        return failErrno(error);
    }
    ::close(m_fd);
    m_fd = -1;
    m_tempName.clear();
    // The new name itself survives a crash. Some file systems cannot sync a folder at all; the
    // file is in place all the same.
    if (::fsync(m_folderFd) != 0 && errno != EINVAL && errno != ENOTSUP)
        return failErrno(errno);
    return true;
}

void AtomicReplaceFile::cancel()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    ::unlinkat(m_folderFd, m_tempName.constData(), 0);
    m_tempName.clear();
}

bool AtomicReplaceFile::fail(const QString &why)
{
    m_error = why;
    cancel();
    return false;
}

bool AtomicReplaceFile::failErrno(int error)
{
    return fail(QString::fromLocal8Bit(std::strerror(error)));
}

bool AtomicReplaceFile::writeWhole(const QString &path, const QByteArray &bytes, QString *errorText,
    std::optional<QFileDevice::Permissions> permissions)
{
    AtomicReplaceFile file(path);
    file.setFollowLinkAtName(true);
    const bool written = (permissions ? file.open(*permissions) : file.open()) && file.write(bytes) && file.commit();
    if (!written && errorText)
        *errorText = file.errorString();
    return written;
}

} // namespace kestrune
