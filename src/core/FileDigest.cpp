/*
 * Hashes a descriptor's bytes with SHA-256 in pieces of up to 64 KiB and passes each piece to the
 * sink, so a copy and its digest come from one read.
 */
#include "core/FileDigest.h"

#include "core/DescriptorIo.h"

#include <QCryptographicHash>

#include <cerrno>

namespace kestrune::FileDigest {

Read read(int fd, qint64 limit, const Sink &sink)
{
    Read outcome;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    while (limit < 0 || outcome.size < limit) {
        // With a limit of 100000 the loop asks for 65536 bytes, then for at most 34464.
        const qint64 want = limit < 0 ? qint64(sizeof buffer) : qMin<qint64>(sizeof buffer, limit - outcome.size);
        // outcome.size doubles as the next offset, so a short read leaves no gap.
        const qint64 got = DescriptorIo::readAt(fd, buffer, want, outcome.size);
        if (got < 0) {
            outcome.error = errno;
            return outcome;
        }
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer, got));
        outcome.size += got;
        if (sink && !sink(buffer, got)) {
            outcome.stopped = true;
            return outcome;
        }
    }
    outcome.digest = QString::fromLatin1(hash.result().toHex());
    return outcome;
}

QString of(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace kestrune::FileDigest
