/*
 * Forks a child that takes descriptors from a socket and drains them into /dev/null. The child
 * never returns to the caller: it receives one message, then alternates between poll(), which
 * sleeps until a descriptor has something to report, and discard(), which empties it and tells
 * whether it is still open. It exits once none is left.
 */
#include "process/supervise/OutputDiscard.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::supervise {

namespace {

constexpr int maxFds = 4;

// The descriptors Kestrune sent, into `fds`; their count (0 when the socket closed first).
int receiveFds(int socket, int *fds)
{
    // A stream socket passes descriptors only alongside ordinary data, so one byte is read with
    // them; its value is ignored.
    char byte = 0;
    iovec io {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxFds)];
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return 0;
    int count = 0;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header too: on a 64-bit system a length of 24 less the header's 16
        // leaves 8 bytes, two descriptors.
        const int n = int((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < n && count < maxFds; ++i)
            std::memcpy(&fds[count++], CMSG_DATA(header) + i * sizeof(int), sizeof(int));
    }
    return count;
}

// Moves what `fd` holds to /dev/null; false at the end of the stream or on an error.
bool discard(int fd, int null)
{
    for (;;) {
        const ssize_t moved = ::splice(fd, nullptr, null, nullptr, 1 << 20, SPLICE_F_NONBLOCK);
        if (moved > 0)
            continue;
        if (moved == 0)
            return false;
        if (errno == EINTR)
            continue;
        // Empty for now, but a writer remains: run() goes back to poll().
        if (errno == EAGAIN)
            return true;
        if (errno != EINVAL)
            return false;
        // No splice for this descriptor: read and drop.
        static char buffer[65536];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

[[noreturn]] void run(int statusSocket)
{
    int fds[maxFds];
    const int count = receiveFds(statusSocket, fds);
    ::close(statusSocket);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pollfd watched[maxFds];
    int open = 0;
    for (int i = 0; i < count; ++i)
        watched[open++] = {fds[i], POLLIN, 0};
    while (open > 0 && null >= 0) {
        if (::poll(watched, nfds_t(open), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < open;) {
            // Any event counts, not only POLLIN: a pipe whose writers are gone may report POLLHUP
            // alone, and discard() then finds its end.
            if (watched[i].revents && !discard(watched[i].fd, null)) {
                ::close(watched[i].fd);
                // The last entry fills the gap, so `i` stays: with three open and the first ended,
                // the third moves to index 0 and is looked at next.
                watched[i] = watched[--open];
                continue;
            }
            ++i;
        }
    }
    ::_exit(0);
}

} // namespace

pid_t startOutputDiscard(int statusSocket)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl() would send no signal; its changed pid shows it.
    if (::getppid() != parent)
        ::_exit(0);
    // Ends by the tree's stop like the rest of it.
    sigset_t none;
    // The mask is inherited through fork(), and a blocked SIGTERM would only stay pending.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    run(statusSocket);
}

} // namespace kestrune::supervise
