#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

// The one loop that reads a file to hash it: the SHA-256 of what was read, with every piece handed
// on as it is read (to copy it), and never more than the size asked for.
namespace kestrune::FileDigest {

// Takes one piece; false stops the read.
using Sink = std::function<bool(const char *data, qsizetype size)>;

struct Read {
    QString digest; // SHA-256 of the bytes read, lowercase hexadecimal
    qint64 size = 0; // the bytes read
    int error = 0; // errno of a read that failed
    bool stopped = false; // the sink refused a piece
    bool ok() const { return error == 0 && !stopped; }
};

// Reads `fd` from its start (by offset: the descriptor's own position is left alone) to its end,
// or to `limit` bytes when that comes first.
Read read(int fd, qint64 limit = -1, const Sink &sink = {});

// The SHA-256 of `bytes`, lowercase hexadecimal.
QString of(QByteArrayView bytes);

} // namespace kestrune::FileDigest
