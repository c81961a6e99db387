#include "core/AtomicReplaceFile.h"

#include "core/DescriptorIo.h"
#include "core/WriteTarget.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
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

constexpr char kTempMarker[] = ".kestrune-tmp-";
constexpr int kTempRandomLength = 6;
constexpr char kTempAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// A temporary file this old was left by a process that ended mid-write.
constexpr time_t kStaleAfterSeconds = 24 * 60 * 60;

// ".<name>.kestrune-tmp-<6 of a-z0-9>", the form open() gives its temporary files.
bool isTemporaryName(const char *name)
{
    const size_t length = std::strlen(name);
    const size_t marker = sizeof kTempMarker - 1;
    if (name[0] != '.' || length < 1 + marker + kTempRandomLength + 1)
        return false;
    const char *random = name + length - kTempRandomLength;
    if (std::memcmp(random - marker, kTempMarker, marker) != 0)
        return false;
    for (int i = 0; i < kTempRandomLength; ++i) {
        if (!std::strchr(kTempAlphabet, random[i]) || random[i] == '\0')
            return false;
    }
    return true;
}

// Removes the temporary files of atomic writes that crashed in this folder more than a day
// ago: regular files of ours with the temporary name only, never what a link points to. Done
// the first time a process writes into the folder.
void sweepStaleTemporaries(int folderFd)
{
    struct stat folder { };
    if (::fstat(folderFd, &folder) != 0)
        return;
    {
        static std::mutex mutex;
        static std::set<std::pair<dev_t, ino_t>> swept;
        std::lock_guard lock(mutex);
        if (!swept.insert({folder.st_dev, folder.st_ino}).second)
            return;
    }
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    const time_t cutoff = ::time(nullptr) - kStaleAfterSeconds;
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat file { };
        if (::fstatat(folderFd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid() || file.st_mtime > cutoff)
            continue;
        ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(listing);
}

std::atomic<int (*)(int)> folderSync {nullptr};

} // namespace

void AtomicReplaceFile::setFolderSyncForTesting(int (*sync)(int fd))
{
    folderSync = sync;
}

mode_t AtomicReplaceFile::modeForNewContent(mode_t mode)
{
    mode &= 07777;
    mode &= ~mode_t(S_ISUID);
    if (mode & S_IXGRP)
        mode &= ~mode_t(S_ISGID);
    return mode;
}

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

bool AtomicReplaceFile::openWithExactMode(mode_t mode)
{
    return openWithMode(0600, mode & 07777);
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
            finalMode = modeForNewContent(st.st_mode);
        }
    }
    sweepStaleTemporaries(m_folderFd);
    // Hidden and in the same folder, so that the rename stays on one file system; short enough
    // for any file name's limit; named so that a later sweep knows it for one of ours.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray temp = '.' + m_name.left(200) + kTempMarker;
        for (int i = 0; i < kTempRandomLength; ++i)
            temp += kTempAlphabet[QRandomGenerator::global()->bounded(int(sizeof kTempAlphabet - 1))];
        // Noted before it exists: a kill at any point leaves a note of it for the next launch.
        m_note = TemporaryFileNotes::Note::begin(m_folderFd, temp);
        const int fd
            = ::openat(m_folderFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd >= 0) {
            m_note.made(fd);
            m_fd = fd;
            m_tempName = temp;
            m_finalMode = finalMode;
            return true;
        }
        const int error = errno;
        m_note = {};
        if (error != EEXIST)
            return failErrno(error);
    }
    return failErrno(EEXIST);
}

bool AtomicReplaceFile::write(const char *data, qint64 size)
{
    if (m_fd < 0)
        return fail(QStringLiteral("the file is not open"));
    if (!DescriptorIo::writeAll(m_fd, data, size))
        return failErrno(errno);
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
    m_note = {};
    // The new name itself survives a crash. Some file systems cannot sync a folder at all; the
    // file is in place all the same, and from here on it is written whatever the sync says.
    m_syncWarning.clear();
    int (*sync)(int) = folderSync.load();
    if ((sync ? sync(m_folderFd) : ::fsync(m_folderFd)) != 0 && errno != EINVAL && errno != ENOTSUP)
        m_syncWarning = QString::fromLocal8Bit(std::strerror(errno));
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
    m_note = {};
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
