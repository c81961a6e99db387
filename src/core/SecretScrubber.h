#pragma once

#include <QString>
#include <QStringList>

namespace kestrune {

// Takes API keys and tokens out of a text that leaves the machine (a bug report): the stored
// key values it was given, and the common token shapes (provider key prefixes, bearer tokens,
// authorisation and key headers, key, token, secret and password members, lines and query
// values, URL passwords, long mixed-case keys without a prefix), each replaced with "[redacted]".
// A plain value; scrubbing never fails.
class SecretScrubber {
public:
    static constexpr char16_t redacted[] = u"[redacted]";
    // Shorter stored values are left alone: they would match ordinary words.
    static constexpr qsizetype minimumSecretLength = 8;

    explicit SecretScrubber(QStringList secretValues = {});

    // A scrubber over the keys the keychain holds under `accounts` (missing ones are skipped).
    static SecretScrubber fromKeychain(const QStringList &accounts);

    QString scrub(QString text) const;

private:
    QStringList m_secrets; // longest first, so that a key containing another goes whole
};

} // namespace kestrune
