#pragma once

#include "core/SecretScanReader.h"

#include <QByteArray>

// The reader of base64: a line of a key's base64 wherever it stands, and runs of base64 (a run
// or the lines `base64` wraps at one width) that hold a private key, a keystore, credentials or
// a text holding them once decoded.
namespace kestrune::SecretScan {

class EncodedReader : public ScanReader {
public:
    // `decoded`: the text itself was decoded from base64; what it holds is not decoded again.
    EncodedReader(ScanState &state, bool decoded)
        : ScanReader(state)
        , m_decoded(decoded)
    {
    }

    void encodedSecrets();

private:
    struct Run {
        qsizetype begin = 0;
        qsizetype end = 0;
    };

    bool m_decoded;

    // The run of base64 starting at `from`, its padding included.
    qsizetype runEnd(qsizetype from) const;
    bool standsAlone(qsizetype begin, qsizetype end) const;
    // A line of a PEM or OpenSSH key's body, or of `base64` output, that mixes as key material.
    bool readsAsKeyLine(QStringView run) const;
    // Whether the run at `begin` is the value of a name that calls it an id or a digest
    // (<HostId>, x-amz-id-2:, h1:, SHA256:): what a service or a tool made random on purpose.
    bool namedAsIdOrDigest(qsizetype begin) const;
    bool holdsSecret(const QByteArray &bytes) const;
    // The armoured blocks of certificates and public keys, in order.
    QList<Run> publicBlocks() const;
    // The run [k, e), and the lines after it when it is one of the lines `base64` wraps.
    QList<Run> wrappedRuns(qsizetype k, qsizetype e) const;
    // Whether the runs decoded as one hold a secret; `joined` is a buffer kept between calls.
    bool decodesToSecret(const QList<Run> &runs, QByteArray &joined) const;
};

} // namespace kestrune::SecretScan
