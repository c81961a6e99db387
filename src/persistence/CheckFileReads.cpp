#include "persistence/CheckFileReads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr char kName[] = "kestrune-check";
// The walk reads a table's pages in order and looks up each row in the table's indexes.
constexpr int kStreams = 8;

sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// SQLite's file, followed in memory by the wrapped VFS's own.
struct File {
    sqlite3_file base;
    int fd; // the main database file's descriptor, SQLite's own; -1 for every other file
    char *chunk; // where a chunk is read before its pages are copied out
    // Where the latest reads of the walk's streams (the table's pages, each index's) ended.
    sqlite3_int64 streamEnds[kStreams];
    int nextStream;
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

CheckFileReads::Pacing g_pacing;

std::chrono::steady_clock::time_point clockNow()
{
    return g_pacing.now ? g_pacing.now() : std::chrono::steady_clock::now();
}

void pauseFor(std::chrono::steady_clock::duration length)
{
    if (g_pacing.pause)
        g_pacing.pause(length);
    else
        std::this_thread::sleep_for(length);
}

sqlite3_vfs *wrapped()
{
    return static_cast<sqlite3_vfs *>(g_vfs.pAppData);
}

File *fileOf(sqlite3_file *file)
{
    return reinterpret_cast<File *>(file);
}

int readFromReal(File *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return file->real()->pMethods->xRead(file->real(), buffer, amount, offset);
}

int readPage(sqlite3_file *handle, void *buffer, int amount, sqlite3_int64 offset)
{
    File *file = fileOf(handle);
    if (file->fd < 0 || amount > CheckFileReads::chunkBytes)
        return readFromReal(file, buffer, amount, offset);
    // Pages already in the cache are copied without asking the disk for anything.
    iovec vector {buffer, size_t(amount)};
    ssize_t got;
    do
        got = ::preadv2(file->fd, &vector, 1, offset, RWF_NOWAIT);
    while (got < 0 && errno == EINTR);
    if (got == amount)
        return SQLITE_OK;
    if (got < 0 && errno != EAGAIN) {
        // A kernel or file system that cannot tell what is cached: its read-ahead back.
        ::posix_fadvise(file->fd, 0, 0, POSIX_FADV_NORMAL);
        file->fd = -1;
        return readFromReal(file, buffer, amount, offset);
    }
    // Not all there. A read that goes on from where an earlier one ended, as a table's pages are
    // walked, takes the chunk from there in one read of a bounded size; any other just its page.
    const sqlite3_int64 start = offset;
    sqlite3_int64 end = offset + amount;
    int stream = -1;
    for (int i = 0; i < kStreams; ++i) {
        if (file->streamEnds[i] == offset)
            stream = i;
    }
    if (stream >= 0)
        end = std::max(end, start + CheckFileReads::chunkBytes);
    else
        stream = file->nextStream++ % kStreams;
    const auto asked = clockNow();
    do
        got = ::pread(file->fd, file->chunk, size_t(end - start), start);
    while (got < 0 && errno == EINTR);
    // As long again without asking: the check takes at most half of what the disk gives, so a
    // disk that is throttled or slow always has room for the application's own reads and syncs
    // at once, rather than after the check's share of the moment is used up.
    const auto took = clockNow() - asked;
    pauseFor(std::min<std::chrono::steady_clock::duration>(took, CheckFileReads::longestPause));
    if (got < offset - start + amount) {
        // The end of the file, or an error: SQLite's own read says which, in its own words.
        return readFromReal(file, buffer, amount, offset);
    }
    file->streamEnds[stream] = end;
    std::memcpy(buffer, file->chunk + (offset - start), size_t(amount));
    return SQLITE_OK;
}

int close(sqlite3_file *handle)
{
    File *file = fileOf(handle);
    // SQLite may keep the descriptor for a later connection to the file.
    if (file->fd >= 0)
        ::posix_fadvise(file->fd, 0, 0, POSIX_FADV_NORMAL);
    const int rc = file->real()->pMethods ? file->real()->pMethods->xClose(file->real()) : SQLITE_OK;
    std::free(file->chunk);
    file->fd = -1;
    file->chunk = nullptr;
    return rc;
}

// The calls every file passes to the wrapped VFS's file.
int write(sqlite3_file *f, const void *b, int n, sqlite3_int64 o)
{
    return fileOf(f)->real()->pMethods->xWrite(fileOf(f)->real(), b, n, o);
}
int truncate(sqlite3_file *f, sqlite3_int64 size)
{
    return fileOf(f)->real()->pMethods->xTruncate(fileOf(f)->real(), size);
}
int sync(sqlite3_file *f, int flags)
{
    return fileOf(f)->real()->pMethods->xSync(fileOf(f)->real(), flags);
}
int fileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    return fileOf(f)->real()->pMethods->xFileSize(fileOf(f)->real(), size);
}
int lock(sqlite3_file *f, int level)
{
    return fileOf(f)->real()->pMethods->xLock(fileOf(f)->real(), level);
}
int unlock(sqlite3_file *f, int level)
{
    return fileOf(f)->real()->pMethods->xUnlock(fileOf(f)->real(), level);
}
int checkReservedLock(sqlite3_file *f, int *out)
{
    return fileOf(f)->real()->pMethods->xCheckReservedLock(fileOf(f)->real(), out);
}
int fileControl(sqlite3_file *f, int op, void *arg)
{
    return fileOf(f)->real()->pMethods->xFileControl(fileOf(f)->real(), op, arg);
}
int sectorSize(sqlite3_file *f)
{
    return fileOf(f)->real()->pMethods->xSectorSize(fileOf(f)->real());
}
int deviceCharacteristics(sqlite3_file *f)
{
    return fileOf(f)->real()->pMethods->xDeviceCharacteristics(fileOf(f)->real());
}
int shmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out)
{
    return fileOf(f)->real()->pMethods->xShmMap(fileOf(f)->real(), page, size, extend, out);
}
int shmLock(sqlite3_file *f, int offset, int n, int flags)
{
    return fileOf(f)->real()->pMethods->xShmLock(fileOf(f)->real(), offset, n, flags);
}
void shmBarrier(sqlite3_file *f)
{
    fileOf(f)->real()->pMethods->xShmBarrier(fileOf(f)->real());
}
int shmUnmap(sqlite3_file *f, int deleteFlag)
{
    return fileOf(f)->real()->pMethods->xShmUnmap(fileOf(f)->real(), deleteFlag);
}
// No memory mapping: every page goes through readPage().
int fetch(sqlite3_file *, sqlite3_int64, int, void **out)
{
    *out = nullptr;
    return SQLITE_OK;
}
int unfetch(sqlite3_file *, sqlite3_int64, void *)
{
    return SQLITE_OK;
}

// SQLite's unix file begins with its methods, its VFS, its inode and then its descriptor, as it
// has for many years; the descriptor is taken only when it is the file's own.
int descriptorOf(sqlite3_file *real, const char *name)
{
    if (std::strcmp(wrapped()->zName, "unix") != 0)
        return -1;
    struct UnixFileStart {
        const sqlite3_io_methods *methods;
        sqlite3_vfs *vfs;
        void *inode;
        int fd;
    };
    const int fd = reinterpret_cast<UnixFileStart *>(real)->fd;
    struct stat mine { };
    struct stat named { };
    if (fd < 0 || ::fstat(fd, &mine) != 0 || ::stat(name, &named) != 0 || mine.st_dev != named.st_dev
        || mine.st_ino != named.st_ino)
        return -1;
    return fd;
}

int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *handle, int flags, int *outFlags)
{
    File *file = fileOf(handle);
    file->fd = -1;
    file->chunk = nullptr;
    std::fill(std::begin(file->streamEnds), std::end(file->streamEnds), 0);
    file->nextStream = 0;
    file->base.pMethods = nullptr;
    const int rc = wrapped()->xOpen(wrapped(), name, file->real(), flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    file->base.pMethods = &g_methods;
    // Its own descriptor, not a second one: closing another descriptor of the file would let go
    // of the locks that every connection of this process holds on it.
    const int fd = (flags & SQLITE_OPEN_MAIN_DB) && name ? descriptorOf(file->real(), name) : -1;
    if (fd >= 0) {
        file->chunk = static_cast<char *>(std::malloc(2 * CheckFileReads::chunkBytes));
        if (file->chunk) {
            // Read-ahead off for this descriptor only: the other connections keep theirs.
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
            file->fd = fd;
        }
    }
    return SQLITE_OK;
}

void registerVfs()
{
    sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
    g_vfs = *real;
    g_vfs.iVersion = std::min(real->iVersion, 2);
    g_vfs.szOsFile = int(sizeof(File)) + real->szOsFile;
    g_vfs.zName = kName;
    g_vfs.pNext = nullptr;
    g_vfs.pAppData = real;
    g_vfs.xOpen = &open;
    // The other calls take the VFS itself and hand it back to SQLite's own.
    g_vfs.xDelete = [](sqlite3_vfs *, const char *n, int s) { return wrapped()->xDelete(wrapped(), n, s); };
    g_vfs.xAccess = [](sqlite3_vfs *, const char *n, int f, int *o) { return wrapped()->xAccess(wrapped(), n, f, o); };
    g_vfs.xFullPathname
        = [](sqlite3_vfs *, const char *n, int s, char *o) { return wrapped()->xFullPathname(wrapped(), n, s, o); };
    g_vfs.xDlOpen = [](sqlite3_vfs *, const char *n) { return wrapped()->xDlOpen(wrapped(), n); };
    g_vfs.xDlError = [](sqlite3_vfs *, int n, char *o) { wrapped()->xDlError(wrapped(), n, o); };
    g_vfs.xDlSym = [](sqlite3_vfs *, void *h, const char *s) { return wrapped()->xDlSym(wrapped(), h, s); };
    g_vfs.xDlClose = [](sqlite3_vfs *, void *h) { wrapped()->xDlClose(wrapped(), h); };
    g_vfs.xRandomness = [](sqlite3_vfs *, int n, char *o) { return wrapped()->xRandomness(wrapped(), n, o); };
    g_vfs.xSleep = [](sqlite3_vfs *, int us) { return wrapped()->xSleep(wrapped(), us); };
    g_vfs.xCurrentTime = [](sqlite3_vfs *, double *o) { return wrapped()->xCurrentTime(wrapped(), o); };
    g_vfs.xGetLastError = [](sqlite3_vfs *, int n, char *o) { return wrapped()->xGetLastError(wrapped(), n, o); };
    g_vfs.xCurrentTimeInt64
        = [](sqlite3_vfs *, sqlite3_int64 *o) { return wrapped()->xCurrentTimeInt64(wrapped(), o); };
    // Version 3's calls on system calls belong to SQLite's own VFS.
    g_vfs.xSetSystemCall = nullptr;
    g_vfs.xGetSystemCall = nullptr;
    g_vfs.xNextSystemCall = nullptr;

    g_methods = sqlite3_io_methods {};
    g_methods.iVersion = 3;
    g_methods.xClose = &close;
    g_methods.xRead = &readPage;
    g_methods.xWrite = &write;
    g_methods.xTruncate = &truncate;
    g_methods.xSync = &sync;
    g_methods.xFileSize = &fileSize;
    g_methods.xLock = &lock;
    g_methods.xUnlock = &unlock;
    g_methods.xCheckReservedLock = &checkReservedLock;
    g_methods.xFileControl = &fileControl;
    g_methods.xSectorSize = &sectorSize;
    g_methods.xDeviceCharacteristics = &deviceCharacteristics;
    g_methods.xShmMap = &shmMap;
    g_methods.xShmLock = &shmLock;
    g_methods.xShmBarrier = &shmBarrier;
    g_methods.xShmUnmap = &shmUnmap;
    g_methods.xFetch = &fetch;
    g_methods.xUnfetch = &unfetch;
    sqlite3_vfs_register(&g_vfs, 0);
}

} // namespace

void CheckFileReads::setPacingForTesting(Pacing pacing)
{
    g_pacing = std::move(pacing);
}

const char *CheckFileReads::vfsName()
{
    static std::once_flag once;
    std::call_once(once, registerVfs);
    return kName;
}

} // namespace kestrune
