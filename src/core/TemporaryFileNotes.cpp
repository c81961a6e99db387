#include "core/TemporaryFileNotes.h"

#include "core/FileDescriptor.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrune::TemporaryFileNotes {

namespace {

constexpr char kNoteSuffix[] = ".note";
// A note with nothing readable in it yet may be one being written by a process that just began.
constexpr time_t kUnreadableNoteAge = 60;
// A note whose folder cannot be reached now (a disk not mounted) is kept for a later launch, this long.
constexpr time_t kUnreachableNoteAge = 30 * 24 * 60 * 60;

std::atomic<int> g_folder {-1};

QByteArray identity(const struct stat &st)
{
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino));
}

// When the file was made, where the file system keeps it: an inode number freed and given to
// a new file is not taken for the file it was.
std::optional<QByteArray> birthOf(int folderFd, const char *name, int flags)
{
    struct statx st { };
    if (::statx(folderFd, name, flags, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return std::nullopt;
    return QByteArray::number(qint64(st.stx_btime.tv_sec)) + '.' + QByteArray::number(st.stx_btime.tv_nsec);
}

struct Parsed {
    QByteArray folder;
    QByteArray folderId;
    QByteArray name;
    std::optional<QByteArray> fileId;
    std::optional<QByteArray> fileBirth;
};

std::optional<Parsed> parse(const QByteArray &text)
{
    Parsed parsed;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        if (key == "folder")
            parsed.folder = QByteArray::fromPercentEncoding(value);
        else if (key == "folderId")
            parsed.folderId = value;
        else if (key == "name")
            parsed.name = QByteArray::fromPercentEncoding(value);
        else if (key == "fileId")
            parsed.fileId = value;
        else if (key == "fileBirth")
            parsed.fileBirth = value;
    }
    if (!parsed.folder.startsWith('/') || parsed.folderId.isEmpty() || parsed.name.isEmpty()
        || parsed.name.contains('/') || parsed.name == "." || parsed.name == "..")
        return std::nullopt;
    return parsed;
}

QByteArray readAll(int fd)
{
    QByteArray text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, off_t(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text.size() > 64 * 1024)
            return text;
        text.append(buffer, got);
    }
}

enum class Outcome { Removed, LeftAlone, Gone, Later };

// The temporary a note names, removed only while it is still the file its process made. A note
// written before the temporary was made names no identity: the process was killed between the
// two, before a byte went in, so only an empty regular file of ours with that name goes.
Outcome removeNamed(const Parsed &note)
{
    const FileDescriptor folder(::open(note.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folderStatus { };
    // Another folder at the path (a disk not mounted over it) holds nothing of ours.
    if (folder.get() < 0 || ::fstat(folder.get(), &folderStatus) != 0 || identity(folderStatus) != note.folderId)
        return Outcome::Later;
    struct stat st { };
    if (::fstatat(folder.get(), note.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Outcome::Gone;
    bool ours = note.fileId ? S_ISREG(st.st_mode) && identity(st) == *note.fileId
                            : S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1 && st.st_uid == ::geteuid();
    if (ours && note.fileBirth)
        ours = birthOf(folder.get(), note.name.constData(), AT_SYMLINK_NOFOLLOW) == note.fileBirth;
    if (!ours)
        return Outcome::LeftAlone;
    return ::unlinkat(folder.get(), note.name.constData(), 0) == 0 ? Outcome::Removed : Outcome::LeftAlone;
}

} // namespace

bool setFolder(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Kestrune's own folder: a link put in its place is not followed.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0700);
    const int previous = g_folder.exchange(fd);
    if (previous >= 0)
        ::close(previous);
    return true;
}

void clearFolderForTesting()
{
    const int previous = g_folder.exchange(-1);
    if (previous >= 0)
        ::close(previous);
}

Note::~Note()
{
    drop();
}

Note::Note(Note &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_noteName(std::move(other.m_noteName))
    , m_text(std::move(other.m_text))
{
}

Note &Note::operator=(Note &&other) noexcept
{
    if (this != &other) {
        drop();
        m_fd = std::exchange(other.m_fd, -1);
        m_noteName = std::move(other.m_noteName);
        m_text = std::move(other.m_text);
    }
    return *this;
}

Note Note::begin(int folderFd, const QByteArray &name)
{
    Note note;
    const int notes = g_folder.load();
    struct stat folder { };
    if (notes < 0 || ::fstat(folderFd, &folder) != 0)
        return note;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0 || target[0] != '/')
        return note;
    for (int attempt = 0; attempt < 10 && note.m_fd < 0; ++attempt) {
        note.m_noteName = QByteArray::number(QRandomGenerator::global()->generate64(), 16) + kNoteSuffix;
        note.m_fd
            = ::openat(notes, note.m_noteName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (note.m_fd < 0 && errno != EEXIST)
            return note;
    }
    if (note.m_fd < 0)
        return note;
    // Held until the note goes, or the process does.
    ::flock(note.m_fd, LOCK_EX);
    note.m_text = "folder " + QByteArray(target, length).toPercentEncoding("/") + "\nfolderId " + identity(folder)
        + "\nname " + name.toPercentEncoding() + '\n';
    note.write();
    return note;
}

void Note::made(int fileFd)
{
    struct stat st { };
    if (m_fd < 0 || ::fstat(fileFd, &st) != 0)
        return;
    m_text += "fileId " + identity(st) + '\n';
    if (const std::optional<QByteArray> birth = birthOf(fileFd, "", AT_EMPTY_PATH))
        m_text += "fileBirth " + *birth + '\n';
    write();
}

void Note::write()
{
    // Only ever longer than before, so the text written over the last needs no truncation. A
    // note that cannot be written (a full disk) goes: the write itself goes on without it.
    if (::pwrite(m_fd, m_text.constData(), size_t(m_text.size()), 0) != m_text.size())
        drop();
}

void Note::drop()
{
    if (m_fd < 0)
        return;
    const int notes = g_folder.load();
    if (notes >= 0)
        ::unlinkat(notes, m_noteName.constData(), 0);
    ::close(m_fd);
    m_fd = -1;
}

Sweep sweep()
{
    Sweep result;
    const int notes = g_folder.load();
    if (notes < 0)
        return result;
    const int listFd = ::openat(notes, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
        if (listFd >= 0)
            ::close(listFd);
        return result;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name.endsWith(kNoteSuffix))
            names.append(name);
    }
    ::closedir(listing);
    for (const QByteArray &name : std::as_const(names)) {
        const FileDescriptor fd(::openat(notes, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st { };
        // Locked: its process still runs and the temporary may still be written.
        if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_nlink == 0)
            continue; // settled by its process meanwhile
        const std::optional<Parsed> parsed = parse(readAll(fd.get()));
        if (!parsed && st.st_mtime > ::time(nullptr) - kUnreadableNoteAge)
            continue;
        if (parsed) {
            const Outcome outcome = removeNamed(*parsed);
            if (outcome == Outcome::Later && st.st_mtime > ::time(nullptr) - kUnreachableNoteAge)
                continue;
            result.removed += outcome == Outcome::Removed ? 1 : 0;
            result.leftAlone += outcome == Outcome::LeftAlone ? 1 : 0;
        }
        ::unlinkat(notes, name.constData(), 0);
    }
    return result;
}

} // namespace kestrune::TemporaryFileNotes
