#include "core/OwnedConfigFile.h"

#include "core/AtomicReplaceFile.h"
#include "core/FileDescriptor.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writableByOthers(mode_t mode)
{
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The real folders that hold an element of the path: the folder of each link the path goes
// through (on any of its components) and the folder of the file it ends at. Whoever can write
// one of them can swap that link or the file.
QStringList holdingFolders(const QString &path)
{
    QStringList pending = QFileInfo(path).absoluteFilePath().split(u'/', Qt::SkipEmptyParts);
    QString current; // resolved so far, free of links; empty is "/"
    QStringList holders;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            current = current.left(qMax<qsizetype>(0, current.lastIndexOf(u'/')));
            continue;
        }
        const QString next = current + u'/' + part;
        struct stat st { };
        if (::lstat(QFile::encodeName(next).constData(), &st) != 0)
            break; // the open that follows reports what is missing
        if (!S_ISLNK(st.st_mode)) {
            current = next;
            continue;
        }
        if (++links > 40) // the open fails on the loop too
            break;
        holders.append(current.isEmpty() ? QStringLiteral("/") : current);
        QByteArray raw(PATH_MAX, '\0');
        const ssize_t length = ::readlink(QFile::encodeName(next).constData(), raw.data(), size_t(raw.size()));
        if (length <= 0)
            break;
        const QString destination = QFile::decodeName(raw.left(length));
        if (destination.startsWith(u'/'))
            current.clear();
        pending = destination.split(u'/', Qt::SkipEmptyParts) + pending;
    }
    const QString fileFolder = current.left(qMax<qsizetype>(0, current.lastIndexOf(u'/')));
    holders.append(fileFolder.isEmpty() ? QStringLiteral("/") : fileFolder);
    holders.removeDuplicates();
    return holders;
}

struct FolderFault {
    OwnedConfigRead::Status status;
    QString folder;
    uint ownerUid = 0;
};

// A folder holding an element of the path, and every folder above it: each owned by the user
// or root and writable by nobody else. Above the holding folder a sticky folder (/tmp) is
// accepted: the folder in it on this path is the user's or root's (checked in turn), and the
// sticky bit lets nobody else rename or remove it. The holding folder itself must be private.
std::optional<FolderFault> faultAbove(const QString &holder)
{
    const uid_t user = ::getuid();
    QString folder = holder;
    for (bool holding = true;; holding = false) {
        struct stat st { };
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
            return std::nullopt; // gone meanwhile: the open reports it
        if (st.st_uid != user && st.st_uid != 0)
            return FolderFault {OwnedConfigRead::Status::FolderNotOwned, folder, uint(st.st_uid)};
        if (writableByOthers(st.st_mode) && (holding || !(st.st_mode & S_ISVTX)))
            return FolderFault {OwnedConfigRead::Status::GroupOrWorldWritable, folder};
        if (folder == QLatin1String("/"))
            return std::nullopt;
        const qsizetype cut = folder.lastIndexOf(u'/');
        folder = cut <= 0 ? QStringLiteral("/") : folder.left(cut);
    }
}

bool makeFolders(const QString &folder)
{
    QFileInfo info(folder);
    if (info.isDir())
        return true;
    if (info.exists() || info.isSymLink())
        return false;
    const QString parent = info.absolutePath();
    if (parent != folder && !makeFolders(parent))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

OwnedConfigRead OwnedConfigFile::read(const QString &path, qint64 maxBytes)
{
    OwnedConfigRead result;
    result.path = path;
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            result.status = OwnedConfigRead::Status::Missing;
        } else {
            result.status = OwnedConfigRead::Status::ReadFailed;
            result.errorText = errnoText(error);
        }
        return result;
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) {
        result.status = OwnedConfigRead::Status::ReadFailed;
        result.errorText = errnoText(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = OwnedConfigRead::Status::NotRegularFile;
        result.errorText
            = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder") : QStringLiteral("not a regular file");
        return result;
    }
    if (st.st_uid != ::getuid()) {
        result.status = OwnedConfigRead::Status::NotOwned;
        result.ownerUid = st.st_uid;
        return result;
    }
    if (writableByOthers(st.st_mode)) {
        result.status = OwnedConfigRead::Status::GroupOrWorldWritable;
        return result;
    }
    for (const QString &folder : holdingFolders(path)) {
        if (const std::optional<FolderFault> fault = faultAbove(folder)) {
            result.status = fault->status;
            result.path = fault->folder;
            result.ownerUid = fault->ownerUid;
            return result;
        }
    }
    const auto tooLarge = [&] {
        result.status = OwnedConfigRead::Status::TooLarge;
        result.errorText = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return result;
    };
    if (st.st_size > maxBytes)
        return tooLarge();

    // Read one byte past the limit so a file that grew since fstat() is still caught.
    QByteArray contents;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.status = OwnedConfigRead::Status::ReadFailed;
            result.errorText = errnoText(errno);
            return result;
        }
        if (n == 0)
            break;
        contents.append(buffer, n);
        if (contents.size() > maxBytes)
            return tooLarge();
    }
    result.status = OwnedConfigRead::Status::Ok;
    result.contents = std::move(contents);
    return result;
}

bool OwnedConfigFile::ensureExists(const QString &path, const QByteArray &contents)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return true;
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeFolders(folder))
        return false;
    // Written in full beside the file, then moved into place: a crash mid-write leaves a stray
    // temporary file, never a short configuration file. Never over a file that appeared
    // meanwhile: another writer got there first.
    AtomicReplaceFile file(path);
    file.setNoReplace(true);
    if (file.open(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && file.write(contents) && file.commit())
        return true;
    return file.alreadyExists();
}

} // namespace kestrune
