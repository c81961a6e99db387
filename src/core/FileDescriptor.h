#pragma once

#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

// Owns one open file descriptor and closes it when it goes; -1 holds none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { reset(-1); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept
        : m_fd(other.release())
    {
    }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    // Closes the descriptor held and takes `fd` instead.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // "/proc/self/fd/<fd>": the path by which the kernel reaches the very file `fd` holds (also an
    // O_PATH descriptor), for calls that take no descriptor, such as the xattr calls by path.
    static QByteArray procPath(int fd) { return "/proc/self/fd/" + QByteArray::number(fd); }
    // The file `fd` holds, opened anew with `flags` (close-on-exec added): never a file that
    // has since taken its name.
    static FileDescriptor reopen(int fd, int flags)
    {
        return FileDescriptor(::open(procPath(fd).constData(), flags | O_CLOEXEC));
    }

private:
    int m_fd;
};

} // namespace kestrune
