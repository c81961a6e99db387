#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Fills a corpus row's template with made-up values, the same on every run: each {X} of the
// template becomes a fresh value of the shape X names; the secrets' values are listed as they
// went in.
namespace kestrune::test::CorpusFill {

struct Filled {
    QString text;
    QStringList values;
};

// Secrets: {A} 32 letters and digits, {a} 20 of them, {L} 64 of them, {B} 40 of base64,
// {U} 43 of base64url, {b64rand} base64 of 24 letters and digits, {K} an 88-character base64 account key, {Q} 32 lower-case letters and
// digits, {H} 32 hex digits, {G} a UUID, {J} a JWT, {W} a WireGuard or 32-byte key in base64.
// Ordinary values: {uuid}, {sha1}, {sha256}, {b64text} (base64 of a sentence), {ssh} (an SSH
// public key's blob), {spki} (a DER public key), {cert} (a certificate's armoured lines),
// {sri} (a subresource hash), {png} (a data URI's body), {rid} (a random id of 24), {rhex}
// (32 hex digits), {b64host} (76 characters of base64, as S3's HostId).
Filled fill(const QString &pattern, quint64 seed);

// A text as a terminal shows it with grep --color, each value wrapped in colour codes.
QString coloured(QString text, const QStringList &values);
// Its breaks written as CRLF, as a Windows tool or a network protocol writes them.
QString crlf(QString text);
// Inside a line of 40 kB of ordinary log words.
QString inLongLine(const QString &text);

quint64 seedOf(const QString &name);

} // namespace kestrune::test::CorpusFill
