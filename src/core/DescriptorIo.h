#pragma once

#include <QtGlobal>

// Reads and writes on a file descriptor that a signal does not cut short: an interrupted call
// is made again, and one that moved fewer bytes than asked goes on from where it stopped.
namespace kestrune::DescriptorIo {

// Writes the `size` bytes at `data` from the descriptor's offset on; false with errno set when a
// write fails (EIO where the file takes nothing more).
[[nodiscard]] bool writeAll(int fd, const char *data, qint64 size);

// The same at `offset`, the descriptor's own offset left where it is.
[[nodiscard]] bool writeAllAt(int fd, const char *data, qint64 size, qint64 offset);

// Reads `size` bytes at `offset` into `buffer`; false with errno set when a read fails (EIO where
// the file ends first).
[[nodiscard]] bool readAllAt(int fd, char *buffer, qint64 size, qint64 offset);

// One read of at most `size` bytes at `offset`: the bytes read, 0 at the file's end, or -1 with
// errno set.
qint64 readAt(int fd, char *buffer, qint64 size, qint64 offset);

} // namespace kestrune::DescriptorIo
