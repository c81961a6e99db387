// Preloaded into a child, it makes the files under $KESTRUNE_NO_LOCKS_UNDER behave as those of a
// network filesystem that refuses file locks: every lock call on them fails with ENOLCK.
// Both names are defined here, so neither may stand for the other.
#undef _FILE_OFFSET_BITS
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool isLockCommand(int command)
{
    return command == F_GETLK || command == F_SETLK || command == F_SETLKW || command == F_OFD_GETLK
        || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}

bool refused(int fd, int command)
{
    const char *under = getenv("KESTRUNE_NO_LOCKS_UNDER");
    if (!under || !*under || !isLockCommand(command))
        return false;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return strncmp(path, under, strlen(under)) == 0;
}

using Fcntl = int (*)(int, int, ...);

int forward(const char *name, int fd, int command, void *argument)
{
    static Fcntl real[2];
    const int which = strcmp(name, "fcntl") == 0 ? 0 : 1;
    if (!real[which])
        real[which] = reinterpret_cast<Fcntl>(dlsym(RTLD_NEXT, name));
    if (refused(fd, command)) {
        errno = ENOLCK;
        return -1;
    }
    return real[which](fd, command, argument);
}

} // namespace

extern "C" int fcntl(int fd, int command, ...)
{
    va_list list;
    va_start(list, command);
    void *argument = va_arg(list, void *);
    va_end(list);
    return forward("fcntl", fd, command, argument);
}

extern "C" int fcntl64(int fd, int command, ...)
{
    va_list list;
    va_start(list, command);
    void *argument = va_arg(list, void *);
    va_end(list);
    return forward("fcntl64", fd, command, argument);
}
