#pragma once

#include "core/SecretShapes.h"

#include <QList>
#include <QStringView>

// The scrubber's second layer, after the readers: it knows no tool and no format, only what a
// secret looks like. A word of a token's alphabet (letters, digits, - _ + / = . ~) goes when it
// is long, mixes character classes, spreads over many distinct characters and is not made of
// real words, wherever it stands: after a prompt, inside a table, a bytes literal, a URL, a JSON
// value or a sentence. After a credential's name (SecretID:, X-Vault-Token) a shorter word goes
// too, and a UUID. The shapes logs are full of stay: hex digests, commit ids and UUIDs, paths,
// identifiers and stack frames of real words, versions and dates, base64 of ordinary text,
// public keys and certificates, subresource hashes, data URIs, and the random ids that services
// name as ids (request ids, message ids, S3's HostId). Its price: a random value that no name
// marks as an id (a nonce, a bare request id, a JWKS modulus) goes as well.
namespace kestrune::SecretGuard {

// The random-looking words of `text`, appended to `spans`. One pass; each word is read a fixed
// number of times, so the time is linear in the text however long its lines.
void find(QStringView text, QList<SecretShapes::Span> &spans);

// Shannon entropy of `word` in bits per character.
double entropy(QStringView word);

} // namespace kestrune::SecretGuard
