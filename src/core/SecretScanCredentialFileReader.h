#pragma once

#include "core/SecretScanReader.h"

// The readers of credential files' lines: .netrc, .pgpass, cookie jars, and the hashes of
// htpasswd and shadow lines.
namespace kestrune::SecretScan {

class CredentialFileReader : public ScanReader {
public:
    explicit CredentialFileReader(ScanState &state)
        : ScanReader(state)
    {
    }

    // A line starts at `i`: a .pgpass or cookie-jar line there, and whether a .netrc goes on.
    void startLine(qsizetype i);
    // machine <host> (login|password|account|line end) starts a .netrc; within it the token
    // after password or account is a secret.
    qsizetype netrcWord(QStringView name, qsizetype i, qsizetype j);
    // host:port:database:user:password, a line of a .pgpass file, at a line start or standing
    // on its own after a blank.
    void pgpassEntry(qsizetype from);
    // domain TAB flag TAB path TAB secure TAB expiry TAB name TAB value: a line of a Netscape
    // cookie jar (curl's, wget's), its tabs real or escaped; the value column goes.
    void cookieJarLine(qsizetype from);
    // user:$apr1$..., root:$6$...:19500:..., carol:{SHA}...: the hash of a password in an
    // htpasswd or shadow line; `from` is just past the colon.
    qsizetype passwordHash(qsizetype from);

private:
    bool m_netrc = false; // within a .netrc
};

} // namespace kestrune::SecretScan
