#pragma once

// A process's state, parent and group from /proc/<pid>/stat, read without allocating: shared by
// Kestrune and its supervisor, which is built without the C++ runtime.

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace kestrune {

struct ProcStat {
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// False when the process is gone or its line cannot be read.
inline bool readProcStat(const char *pid, ProcStat &stat)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0)
        return false;
    buffer[size] = '\0';
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const char *end = std::strrchr(buffer, ')');
    int parent = 0;
    int group = 0;
    if (!end || std::sscanf(end + 1, " %c %d %d", &stat.state, &parent, &group) != 3)
        return false;
    stat.parent = pid_t(parent);
    stat.group = pid_t(group);
    return true;
}

} // namespace kestrune
