#pragma once

#include "core/SecretScanReader.h"

// The readers of what goes over the wire: credentials in URLs and request paths, HTTP's
// authentication schemes, and the logins of mail protocols.
namespace kestrune::SecretScan {

class WireReader : public ScanReader {
public:
    explicit WireReader(ScanState &state)
        : ScanReader(state)
    {
    }

    // scheme://user:password@host takes out the password; scheme://token@host a user part that
    // reads as key material (a token given as the user of a git remote).
    void urlCredentials();
    // /bot<id>:<secret>/method, the bot token in a request path.
    void botTokens();
    // Bearer <token>, and Basic <user:password in base64>, wherever they stand, also as a
    // string literal added to the scheme's ("Basic " + "dXNlcjpw...").
    qsizetype authScheme(QStringView name, qsizetype j);
    // AUTH PLAIN <base64> (SMTP), <tag> LOGIN <user> <password> (IMAP), PASS <password> (FTP).
    qsizetype wireLogin(QStringView name, qsizetype i, qsizetype j);

private:
    // FTP's PASS <password> after a client's direction mark; `i` and `j` bound the word PASS.
    qsizetype ftpPass(qsizetype i, qsizetype j);
    // The secrets in a URL's path, its host starting at or after `from`; returns where it ends.
    qsizetype pathSecrets(qsizetype from);
};

} // namespace kestrune::SecretScan
