#include "core/WriteTarget.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace kestrune {

namespace {

constexpr int kMaxLinks = 40; // as the kernel's own limit

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The path the kernel holds for an open descriptor.
QByteArray pathOf(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray link = FileDescriptor::procPath(fd);
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    return length > 0 ? QByteArray(buffer, length) : QByteArray();
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "<folder>/<name>" of a path as written: the text after the last slash names the entry.
bool split(const QByteArray &path, QByteArray &folder, QByteArray &name)
{
    const qsizetype slash = path.lastIndexOf('/');
    folder = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
    name = path.mid(slash + 1);
    return !name.isEmpty() && name != "." && name != "..";
}

} // namespace

WriteTarget WriteTarget::resolve(const QString &path)
{
    WriteTarget target;
    // Folders a dangling link was read in: the rest of the path is resolved from them.
    std::vector<FileDescriptor> held;
    QByteArray current = QFile::encodeName(path);
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        FileDescriptor file(::open(current.constData(), O_PATH | O_CLOEXEC));
        if (file.get() >= 0) {
            const QByteArray real = pathOf(file.get());
            QByteArray folder;
            QByteArray name;
            if (::fstat(file.get(), &target.m_status) != 0 || !real.startsWith('/')) {
                target.m_error = errnoText(errno ? errno : ENOENT);
                return target;
            }
            target.m_path = QFile::decodeName(real);
            if (S_ISDIR(target.m_status.st_mode) || !split(real, folder, name)) {
                target.m_file = std::move(file); // a folder: the caller refuses it
                return target;
            }
            target.m_folder.reset(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat there { };
            if (target.m_folder.get() < 0
                || ::fstatat(target.m_folder.get(), name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0
                || !sameFile(there, target.m_status)) {
                target.m_error = QStringLiteral("it was moved while it was being opened");
                return target;
            }
            target.m_name = QFile::decodeName(name);
            target.m_file = std::move(file);
            return target;
        }
        if (errno != ENOENT) {
            target.m_error = errnoText(errno);
            return target;
        }
        // Nothing at the end of the path: the folder it would be made in, as the kernel finds it.
        QByteArray folderPath;
        QByteArray name;
        if (!split(current, folderPath, name)) {
            target.m_error = QStringLiteral("not a file name");
            return target;
        }
        FileDescriptor folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat there { };
        if (folder.get() < 0) {
            target.m_error = errnoText(errno);
            return target;
        }
        if (::fstatat(folder.get(), name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                target.m_error = errnoText(errno);
                return target;
            }
            const QByteArray real = pathOf(folder.get());
            if (!real.startsWith('/')) {
                target.m_error = errnoText(ENOENT);
                return target;
            }
            target.m_path = QFile::decodeName(joined(real, name));
            target.m_name = QFile::decodeName(name);
            target.m_folder = std::move(folder);
            return target;
        }
        if (S_ISLNK(there.st_mode)) {
            // A dangling link: open(O_CREAT) would make the file it points at. Its text is
            // handed to the kernel to resolve from the link's own folder, never taken apart here.
            char destination[PATH_MAX];
            const ssize_t length = ::readlinkat(folder.get(), name.constData(), destination, sizeof destination);
            if (length <= 0) {
                target.m_error = errnoText(length < 0 ? errno : ENOENT);
                return target;
            }
            const QByteArray text(destination, length);
            current = text.startsWith('/') ? text : FileDescriptor::procPath(folder.get()) + '/' + text;
            held.push_back(std::move(folder));
        }
        // Otherwise something appeared at the name meanwhile: look again.
    }
    target.m_error = errnoText(ELOOP);
    return target;
}

bool WriteTarget::makeFolders(const QString &path, QString *errorText)
{
    const QByteArray encoded = QFile::encodeName(path);
    FileDescriptor folder(::open(encoded.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QByteArray &part : encoded.split('/')) {
        if (part.isEmpty())
            continue;
        // Made when missing; then entered as the kernel enters it (a link is followed, ".." goes
        // up from where the walk really is).
        if (::mkdirat(folder.get(), part.constData(), 0777) != 0 && errno != EEXIST) {
            if (errorText)
                *errorText = errnoText(errno);
            return false;
        }
        const int next = ::openat(folder.get(), part.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            if (errorText)
                *errorText = errnoText(errno);
            return false;
        }
        folder.reset(next);
    }
    return true;
}

bool WriteTarget::unchanged() const
{
    if (m_folder.get() < 0)
        return false;
    struct stat there { };
    const bool present
        = ::fstatat(m_folder.get(), QFile::encodeName(m_name).constData(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists())
        return !present && errno == ENOENT;
    return present && sameFile(there, m_status);
}

} // namespace kestrune
